#include "app/pelkar_app.h"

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

}  // namespace

bool PelkarApp::OnInit()
{
    wxInitAllImageHandlers();
    LoadTranslations();
    // Owned by the window tree: the toolkit deletes it after it has closed.
    auto* frame = new PelkarFrame(nullptr, wxID_ANY);
    frame->Show();
    SetTopWindow(frame);
    return true;
}
