#include "app/pelkar_app.h"

#include <cstdio>
#include <cstdlib>

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

#include "gui/main_frame.h"

namespace {

// Loads the program's catalog and the toolkit's own for the user's language,
// as the environment names it (LANGUAGE, LC_ALL, LC_MESSAGES, LANG). Only the
// texts are translated: the C library's locale stays "C", so the numbers in
// the rows and on the clipboard keep one format in every language. A missing
// catalog leaves the texts in English.
void LoadTranslations()
{
    // Owned by the toolkit from here on; it deletes it at exit.
    auto* translations = new wxTranslations;
    wxTranslations::Set(translations);

    // Beside the program's own install first (relocatable; the build tree
    // keeps its catalogs in the same place relative to its programs), then
    // the configured install prefix. The toolkit's catalog is found under
    // the toolkit's own prefix, which the loader always searches.
    const wxString exe_dir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    wxFileName beside_install =
        wxFileName::DirName(exe_dir + wxFILE_SEP_PATH + wxString::FromUTF8(MORV_LOCALE_FROM_BIN));
    beside_install.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(beside_install.GetPath());
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxString::FromUTF8(MORV_INSTALL_LOCALE_DIR));

    translations->AddStdCatalog();
    translations->AddCatalog(wxString::FromUTF8(MORV_CATALOG_NAME));
}

const char* const HELP_TEXT =
    "Usage: morv-configurator [--help] [--version]\n"
    "\n"
    "Shows the beacons that the rf-dongle hears, and sets the name, TX level\n"
    "and sending interval of those that send interval reports. Everything\n"
    "else is done in the window. The command-line tool is morv (see man morv).\n"
    "\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n";

}  // namespace

bool PelkarApp::Initialize(int& argc, wxChar** argv)
{
    for (int i = 1; i < argc; ++i) {
        const wxString arg(argv[i]);
        if (arg == wxT("--help") || arg == wxT("-h")) {
            std::fputs(HELP_TEXT, stdout);
            std::exit(EXIT_SUCCESS);  // nothing is set up yet that needs taking down
        }
        if (arg == wxT("--version")) {
            std::printf("morv-configurator %s\n", MORV_VERSION);
            std::exit(EXIT_SUCCESS);
        }
    }
    return wxApp::Initialize(argc, argv);
}

bool PelkarApp::OnInit()
{
    wxInitAllImageHandlers();
    LoadTranslations();
    // The window's remembered layout goes where the desktop keeps settings
    // ($XDG_CONFIG_HOME, ~/.config), not in a dot file in the home folder.
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    // Owned by the window tree: the toolkit deletes it after it has closed.
    auto* frame = new PelkarFrame(nullptr, wxID_ANY);
    frame->Show();
    SetTopWindow(frame);
    return true;
}
