// Build-time tool: writes the program's window icon as PNG files in the
// sizes of the desktop's icon theme, so the launcher shows the same picture
// as the window. Needs no display: only the toolkit's image code runs.
//
// Usage: morv_icon_png OUTPUT_ROOT NAME SIZE...
//   writes OUTPUT_ROOT/<SIZE>x<SIZE>/apps/NAME.png for every SIZE.
#include <cstdio>
#include <cstdlib>

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>

#include "gui/app_icon.xpm"

namespace {

constexpr int MIN_SIZE = 8;
constexpr int MAX_SIZE = 1024;

bool WriteSize(const wxImage& source, const wxString& root, const wxString& name, int size)
{
    // Smaller than the original: average the pixels; larger: interpolate.
    const wxImageResizeQuality quality =
        size < source.GetWidth() ? wxIMAGE_QUALITY_BOX_AVERAGE : wxIMAGE_QUALITY_BICUBIC;
    const wxImage scaled = source.Scale(size, size, quality);
    const wxString dir = wxString::Format(wxT("%s/%dx%d/apps"), root, size, size);
    if (!wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        return false;
    return scaled.SaveFile(dir + wxT("/") + name + wxT(".png"), wxBITMAP_TYPE_PNG);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT_ROOT NAME SIZE...\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "the toolkit did not start\n");
        return 1;
    }
    wxImage::AddHandler(new wxPNGHandler);

    wxImage icon(app_icon_xpm);
    if (!icon.IsOk()) {
        std::fprintf(stderr, "the icon does not load\n");
        return 1;
    }
    // The transparent colour becomes an alpha channel, so scaling blends
    // the edges into transparency rather than into the mask colour.
    icon.InitAlpha();
    const wxString root = wxString::FromUTF8(argv[1]);
    const wxString name = wxString::FromUTF8(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < MIN_SIZE || size > MAX_SIZE) {
            std::fprintf(stderr, "bad size %s\n", argv[i]);
            return 2;
        }
        if (!WriteSize(icon, root, name, size)) {
            std::fprintf(stderr, "cannot write the %d pixel icon\n", size);
            return 1;
        }
    }
    return 0;
}
