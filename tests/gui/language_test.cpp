// The window in German, as LANGUAGE=de gives it: the buttons that close the
// search bar and the unplug notice read German too, as the screen draws
// them (the labels the toolkit's widgets hold, not what the program asked
// for), and they still close what they belong to.
#include "tests/gui/beacon_window_support.h"

#include <dlfcn.h>

#include <cstddef>
#include <string>
#include <vector>

#include <wx/infobar.h>
#include <wx/translation.h>

using namespace beacon_window;
using gui_test::pump_for;
using gui_test::pump_until;

namespace {

// The texts a window's widgets draw, read from GTK itself. The few GTK
// functions are looked up in the running process, where the toolkit has
// loaded GTK already; the tests need no GTK headers of their own.
class DrawnLabels {
public:
    DrawnLabels()
    {
        const auto find = [this](const char* name) {
            void* symbol = dlsym(RTLD_DEFAULT, name);
            if (!symbol)
                missing_ += std::string(" ") + name;
            return symbol;
        };
        forall_ = reinterpret_cast<Forall>(find("gtk_container_forall"));
        is_a_ = reinterpret_cast<IsA>(find("g_type_check_instance_is_a"));
        container_type_ = reinterpret_cast<TypeOf>(find("gtk_container_get_type"));
        label_type_ = reinterpret_cast<TypeOf>(find("gtk_label_get_type"));
        label_text_ = reinterpret_cast<LabelText>(find("gtk_label_get_text"));
        visible_ = reinterpret_cast<Visible>(find("gtk_widget_get_visible"));
        translate_ = reinterpret_cast<Translate>(find("gtk_widget_translate_coordinates"));
        width_ = reinterpret_cast<Extent>(find("gtk_widget_get_allocated_width"));
        height_ = reinterpret_cast<Extent>(find("gtk_widget_get_allocated_height"));
    }

    struct Label {
        wxString text;
        wxRect rect;  // in the window's client coordinates
    };

    // Empty when everything needed is there.
    const std::string& missing() const { return missing_; }

    // Every visible label under `window`, in the order GTK keeps them.
    std::vector<Label> of(const wxWindow& window) const
    {
        std::vector<Label> labels;
        if (missing_.empty())
            collect(window.GetHandle(), window.GetHandle(), labels);
        return labels;
    }

private:
    using Callback = void (*)(void* widget, void* data);
    using Forall = void (*)(void* container, Callback callback, void* data);
    using IsA = int (*)(void* instance, size_t type);
    using TypeOf = size_t (*)();
    using LabelText = const char* (*)(void* label);
    using Visible = int (*)(void* widget);
    using Translate = int (*)(void* from, void* to, int x, int y, int* to_x, int* to_y);
    using Extent = int (*)(void* widget);

    struct Walk {
        const DrawnLabels* self;
        void* top;
        std::vector<Label>* labels;
    };

    void collect(void* widget, void* top, std::vector<Label>& labels) const
    {
        if (!widget || !visible_(widget))
            return;
        if (is_a_(widget, label_type_())) {
            Label label{wxString::FromUTF8(label_text_(widget)), wxRect()};
            int x = 0;
            int y = 0;
            if (translate_(widget, top, 0, 0, &x, &y))
                label.rect = wxRect(x, y, width_(widget), height_(widget));
            labels.push_back(label);
        }
        if (is_a_(widget, container_type_())) {
            Walk walk{this, top, &labels};
            forall_(widget, [](void* child, void* data) {
                Walk* w = static_cast<Walk*>(data);
                w->self->collect(child, w->top, *w->labels);
            }, &walk);
        }
    }

    Forall forall_ = nullptr;
    IsA is_a_ = nullptr;
    TypeOf container_type_ = nullptr;
    TypeOf label_type_ = nullptr;
    LabelText label_text_ = nullptr;
    Visible visible_ = nullptr;
    Translate translate_ = nullptr;
    Extent width_ = nullptr;
    Extent height_ = nullptr;
    std::string missing_;
};

const DrawnLabels::Label* Find(const std::vector<DrawnLabels::Label>& labels, const wxString& text)
{
    for (const DrawnLabels::Label& label : labels)
        if (label.text == text)
            return &label;
    return nullptr;
}

// The label `text` is there with the room GTK gave it: a click can find it.
bool LaidOut(const std::vector<DrawnLabels::Label>& labels, const wxString& text)
{
    const DrawnLabels::Label* label = Find(labels, text);
    return label && label->rect.width > 1 && label->rect.height > 1;
}

wxString Joined(const std::vector<DrawnLabels::Label>& labels)
{
    wxString all;
    for (const DrawnLabels::Label& label : labels)
        all += "[" + label.text + "]";
    return all;
}

// The program's German catalog and the toolkit's, as the program loads them
// for LANGUAGE=de; the C library's locale stays "C", as in the program.
class GermanWindowTest : public BeaconWindowTest {
protected:
    void SetUp() override
    {
        BeaconWindowTest::SetUp();
        wxFileTranslationsLoader::AddCatalogLookupPathPrefix(MORV_TEST_LOCALE_DIR);
        auto* translations = new wxTranslations;
        wxTranslations::Set(translations);
        translations->SetLanguage(wxT("de"));
        translations->AddStdCatalog();
        ASSERT_TRUE(translations->AddCatalog(wxT("morv-configurator"))) << "no German catalog in "
                                                                         << MORV_TEST_LOCALE_DIR;
    }
    void TearDown() override
    {
        BeaconWindowTest::TearDown();
        wxTranslations::Set(nullptr);
    }

    DrawnLabels drawn;
};

TEST_F(GermanWindowTest, TheCloseButtonsOfTheSearchBarAndTheUnplugNoticeAreGerman)
{
#ifndef MORV_TEST_WITH_SIM
    GTEST_SKIP() << "needs the simulated dongle (morv_sim)";
#else
    ASSERT_TRUE(drawn.missing().empty()) << "GTK functions not found:" << drawn.missing();
    auto dongle = sim::plug();
    dongle->add_beacon(sim_beacon(1, "ALPHA", REPORT_KIND_INTERVAL, -50, 300));
    OpenWindow();
    ASSERT_EQ(probe(frame).quit_button()->GetLabelText(), "Beenden") << "the window is German";
    ASSERT_TRUE(WaitConnected());
    ASSERT_TRUE(WaitRows(1));
    const wxString close_de = wxString::FromUTF8("Schlie\xC3\x9F" "en");

    // Edit, Find as a person opens it; its close button closes it.
    MoveTo(List().GetScreenRect().GetPosition() + wxPoint(40, 60));
    input.Char('F', wxMOD_CONTROL);
    BeaconSearchBar& search = *probe(frame).search_bar();
    ASSERT_TRUE(pump_until([&] { return search.IsShownOnScreen(); }, INPUT_TIMEOUT_MS));
    pump_until([&] { return LaidOut(drawn.of(search), close_de); }, INPUT_TIMEOUT_MS);
    const std::vector<DrawnLabels::Label> search_labels = drawn.of(search);
    const DrawnLabels::Label* close_search = Find(search_labels, close_de);
    ASSERT_NE(close_search, nullptr) << Joined(search_labels);
    EXPECT_EQ(Find(search_labels, "Close"), nullptr) << Joined(search_labels);
    ClickAt(search.ClientToScreen(close_search->rect.GetPosition() + close_search->rect.GetSize() / 2));
    EXPECT_TRUE(pump_until([&] { return !search.IsShown(); }, INPUT_TIMEOUT_MS)) << "the button closes the bar";

    // The notice of a dongle pulled out; its close button dismisses it.
    dongle->unplug();
    const DongleLostNotice& notice = probe(frame).dongle_notice();
    ASSERT_TRUE(pump_until([&] { return notice.Shown(); }, CONNECT_TIMEOUT_MS));
    EXPECT_TRUE(notice.Message().StartsWith("Der Dongle")) << notice.Message();
    pump_until([&] { return LaidOut(drawn.of(*notice.Window()), close_de); }, INPUT_TIMEOUT_MS);
    const std::vector<DrawnLabels::Label> notice_labels = drawn.of(*notice.Window());
    const DrawnLabels::Label* close_notice = Find(notice_labels, close_de);
    ASSERT_NE(close_notice, nullptr) << Joined(notice_labels);
    EXPECT_EQ(Find(notice_labels, "Close"), nullptr) << Joined(notice_labels);
    ClickAt(notice.Window()->ClientToScreen(close_notice->rect.GetPosition() + close_notice->rect.GetSize() / 2));
    EXPECT_TRUE(pump_until([&] { return !notice.Shown(); }, INPUT_TIMEOUT_MS)) << "the button dismisses the notice";
#endif
}

}  // namespace
