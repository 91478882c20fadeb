// Build-time tool: renders the program's scalable icon (SVG) as PNG files in
// the sizes of the desktop's icon theme, for desktops that do not draw SVG
// icons themselves. Needs no display: only the toolkit's SVG rasteriser and
// image code run.
//
// Usage: morv_icon_png SVG OUTPUT_ROOT NAME SIZE...
//   writes OUTPUT_ROOT/<SIZE>x<SIZE>/apps/NAME.png for every SIZE.
#include <cstdio>
#include <cstdlib>

#include <wx/app.h>
#include <wx/bmpbndl.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>

namespace {

constexpr int MIN_SIZE = 8;
constexpr int MAX_SIZE = 1024;

bool WriteSize(const wxString& svg, const wxString& root, const wxString& name, int size)
{
    // Rendered at each size from the drawing itself, never scaled from a
    // smaller picture.
    const wxBitmapBundle bundle = wxBitmapBundle::FromSVGFile(svg, wxSize(size, size));
    if (!bundle.IsOk())
        return false;
    const wxImage image = bundle.GetBitmap(wxSize(size, size)).ConvertToImage();
    if (!image.IsOk() || image.GetWidth() != size || image.GetHeight() != size)
        return false;
    const wxString dir = wxString::Format(wxT("%s/%dx%d/apps"), root, size, size);
    if (!wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))
        return false;
    return image.SaveFile(dir + wxT("/") + name + wxT(".png"), wxBITMAP_TYPE_PNG);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SVG OUTPUT_ROOT NAME SIZE...\n", argv[0]);
        return 2;
    }
    wxInitializer toolkit;
    if (!toolkit.IsOk()) {
        std::fprintf(stderr, "the toolkit did not start\n");
        return 1;
    }
    wxImage::AddHandler(new wxPNGHandler);

    const wxString svg = wxString::FromUTF8(argv[1]);
    const wxString root = wxString::FromUTF8(argv[2]);
    const wxString name = wxString::FromUTF8(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < MIN_SIZE || size > MAX_SIZE) {
            std::fprintf(stderr, "bad size %s\n", argv[i]);
            return 2;
        }
        if (!WriteSize(svg, root, name, size)) {
            std::fprintf(stderr, "cannot render the %d pixel icon from %s\n", size, argv[1]);
            return 1;
        }
    }
    return 0;
}
