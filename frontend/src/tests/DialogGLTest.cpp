// The dialogs and the preview on a real display (scripts/test gives them a
// private Xvfb). Screenshots are left in the test's working folder (beside
// the build) as PNG files for people to look at.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "DialogTestSupport.h"
#include "frontend/GtkDialogView.h"
#include "frontend/PlaylistDialog.h"
#include "frontend/PreviewWindow.h"
#include "settings/Product.h"
#include "settings/RegistryTree.h"
#include "frontend/SettingsDialog.h"
#include "frontend/SettingsHardware.h"
#include "platform_utf8.h"
#include "test_support/ByHand.h"
#include "utils/LanguageTable.h"
#include "utils/Log.h"
#include "win32_testing/TempFolder.h"
#include "win32_testing/Waits.h"

extern char** environ;

using namespace frontend;

namespace {
using Clock = std::chrono::steady_clock;

// An RGB picture of the screen with its statistics.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;

  const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
  // Pixels in the rectangle whose darkest channel is below the level
  // (text and frame lines on a light theme).
  int DarkPixels(const GdkRectangle& r, int level = 110) const {
    int count = 0;
    for (int y = r.y; y < r.y + r.height && y < height; ++y)
      for (int x = r.x; x < r.x + r.width && x < width; ++x) {
        const uint8_t* p = At(x, y);
        if (std::min({p[0], p[1], p[2]}) < level) ++count;
      }
    return count;
  }
  // The largest spread of any channel in the rectangle.
  int Spread(const GdkRectangle& r) const {
    int low = 255, high = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x)
        for (int c = 0; c < 3; ++c) {
          low = std::min<int>(low, At(x, y)[c]);
          high = std::max<int>(high, At(x, y)[c]);
        }
    return high - low;
  }
  void Save(const std::string& name) const {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                                 nullptr, nullptr);
    gdk_pixbuf_save(pixbuf, name.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
  }
};

Shot FromPixbuf(GdkPixbuf* pixbuf) {
  Shot shot;
  if (!pixbuf) return shot;
  shot.width = gdk_pixbuf_get_width(pixbuf);
  shot.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      for (int c = 0; c < 3; ++c) shot.rgb.push_back(pixels[y * stride + x * channels + c]);
  g_object_unref(pixbuf);
  return shot;
}

// Starts a program (searched on PATH) with the test's environment; without
// QUILLOMER_NONINTERACTIVE when a person is played by the test.
pid_t Spawn(const std::vector<std::string>& args, bool interactive = false) {
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (!interactive || strncmp(*e, "QUILLOMER_NONINTERACTIVE=", 25) != 0) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
  return pid;
}

// How long a program the test started may stand still, its main thread
// using no tenth of a second of the processor, before a wait for it gives
// up: a busy machine runs it in pieces, but it runs; one that waits in vain
// (for a window that never comes, on itself) stands still.
constexpr double kStillSeconds = 60;

// Waits until the condition holds, giving up once the process stood still
// for the seconds; whether it held.
template <typename Condition>
bool WaitWhileItMoves(pid_t pid, Condition condition, double stillSeconds = kStillSeconds, int pollMs = 20) {
  return win32_testing::WaitUntilWhileMoving(
      condition, [pid] { return win32_testing::MainThreadTenths(pid); }, stillSeconds, pollMs);
}

// The exit code once the process ended, or -1 once it stood still for the
// seconds without ending (and it is killed). The pid is cleared once the
// process is reaped.
int WaitForExit(pid_t& pid, double stillSeconds = kStillSeconds) {
  int code = -1;
  if (pid > 0) WaitWhileItMoves(pid, [&] { return (code = win32_testing::ExitCode(pid)) >= 0; }, stillSeconds, 10);
  if (pid > 0 && code < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
  return code;
}

// Every text of a shown dialog against the width its rectangle gives it:
// group-box titles, check boxes, buttons and labels, each measured as it
// would be drawn on its own.
void ExpectTextsFit(CGtkDialogView& view, const std::string& what) {
  GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(view.Window()));
  GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
  int checked = 0;
  for (GList* child = children; child; child = child->next) {
    GtkWidget* widget = GTK_WIDGET(child->data);
    std::string text;
    if (GTK_IS_FRAME(widget)) {
      if (gtk_frame_get_label(GTK_FRAME(widget))) text = gtk_frame_get_label(GTK_FRAME(widget));
    } else if (GTK_IS_BUTTON(widget)) {
      text = gtk_button_get_label(GTK_BUTTON(widget));
    } else if (GTK_IS_LABEL(widget)) {
      text = gtk_label_get_text(GTK_LABEL(widget));
    } else {
      continue;
    }
    if (text.empty()) continue;
    int width = 0, height = 0;
    gtk_widget_get_size_request(widget, &width, &height);
    gtk_widget_set_size_request(widget, -1, -1);
    int natural = 0;
    gtk_widget_get_preferred_width(widget, nullptr, &natural);
    gtk_widget_set_size_request(widget, width, height);
    EXPECT_LE(natural, width) << what << ": \"" << text << "\" needs " << natural << " pixels";
    EXPECT_LE(natural, gtk_widget_get_allocated_width(widget)) << what << ": \"" << text << "\"";
    ++checked;
  }
  g_list_free(children);
  EXPECT_GT(checked, 3) << what;
}

// A control's or frame's place in the window, in the window's pixels.
GdkRectangle PlaceInWindow(GtkWidget* widget, GtkWindow* window) {
  GdkRectangle r{0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
  gtk_widget_translate_coordinates(widget, GTK_WIDGET(window), 0, 0, &r.x, &r.y);
  return r;
}

std::string Describe(const GdkRectangle& r) {
  return "x " + std::to_string(r.x) + ".." + std::to_string(r.x + r.width) + ", y " + std::to_string(r.y) + ".." +
         std::to_string(r.y + r.height);
}

// Every control of a shown dialog lies inside the group box the template
// draws around it (within its border line), and every control and group box
// inside the window, as GTK allocated them. Returns how many controls had a
// group box to be checked against.
int ExpectControlsInsideFrames(const CDialogModel& model, CGtkDialogView& view, const std::string& what) {
  const DialogTemplate& t = model.Template();
  GtkWindow* window = view.Window();
  const GdkRectangle client{0, 0, gtk_widget_get_allocated_width(GTK_WIDGET(window)),
                            gtk_widget_get_allocated_height(GTK_WIDGET(window))};
  // The template's rectangle of a control; a drop-down list's is its closed
  // box, a line (12 units) high.
  auto templateRect = [&](size_t i) {
    const ControlTemplate& c = t.controls[i];
    return GdkRectangle{c.x, c.y, c.cx, c.kind == ControlKind::kDropDownList ? 12 : c.cy};
  };
  auto contains = [](const GdkRectangle& outer, const GdkRectangle& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
  };
  int framed = 0;
  for (size_t i = 0; i < t.controlCount; ++i) {
    GtkWidget* widget = view.ControlWidget(i);
    const Control& control = model.Controls()[i];
    const std::string name = what + ", control " + std::to_string(i) +
                             (control.text.empty() ? " (id " + std::to_string(control.id) + ")"
                                                   : " \"" + control.text + "\"");
    if (!widget) {
      ADD_FAILURE() << name << ": no widget";
      continue;
    }
    const GdkRectangle place = PlaceInWindow(widget, window);
    EXPECT_TRUE(contains(client, place)) << name << " at " << Describe(place) << " leaves the window "
                                         << Describe(client);
    if (t.controls[i].kind == ControlKind::kGroupBox) continue;
    // The smallest group box around the control in the template is its frame.
    int frame = -1;
    for (size_t g = 0; g < t.controlCount; ++g) {
      const GdkRectangle box = templateRect(g);
      if (t.controls[g].kind == ControlKind::kGroupBox && contains(box, templateRect(i)) &&
          (frame < 0 || box.width * box.height < templateRect(frame).width * templateRect(frame).height))
        frame = int(g);
    }
    if (frame < 0) continue;
    ++framed;
    GdkRectangle inside = PlaceInWindow(view.ControlWidget(frame), window);
    // Within the frame's border line, a pixel wide.
    inside.x += 1;
    inside.width -= 2;
    inside.height -= 1;
    EXPECT_TRUE(contains(inside, place)) << name << " at " << Describe(place) << " leaves its frame \""
                                         << model.Controls()[frame].text << "\", inside " << Describe(inside);
  }
  // No empty band beside the frames: the window is the template's size at
  // the stretch its texts asked for (less the band some dialogs drop below).
  EXPECT_EQ(client.width, view.ToPixels(0, 0, t.cx, t.cy).width) << what << ": the window's width";
  // The smallest desktop the dialogs are made for.
  EXPECT_LE(client.width, 1024) << what;
  EXPECT_LE(client.height, 768) << what;
  // A dialog without a parent is centred on the screen at the size it has
  // after its stretch (no window manager places it on this display).
  if (!gtk_window_get_transient_for(window)) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    GdkRectangle monitor;
    gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_screen_get_display(screen),
                                                               gtk_widget_get_window(GTK_WIDGET(window))),
                             &monitor);
    EXPECT_NEAR(x - monitor.x, (monitor.width - client.width) / 2, 1)
        << what << ": the window's left edge, " << client.width << " pixels wide on a screen " << monitor.width;
  }
  return framed;
}

class SettingsDialogGLTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitGtk()) << "these tests need a display"; }
  win32_testing::TempRegistry m_Registry;
  CLanguageTable m_Languages{"", CLanguageTable::kModuleResource};
};

TEST_F(SettingsDialogGLTest, ShowsTheLaidOutDialogAndPassesClicksToTheModel) {
  dialog_testing::FakeHardware card = dialog_testing::MakeCard(0x10DE, 256);
  card.facts.adapters.push_back(dialog_testing::MakeAdapter(0x10DE, 1920, 1080, "Monitor Two"));
  CSettingsDlg dialog(m_Languages, card);
  dialog.OnInitDialog();
  CGtkDialogView view(dialog);
  view.Show();
  view.Settle();
  const Shot shot = FromPixbuf(view.Capture());
  shot.Save("settings-dialog.png");

  // The template's size, less the band below the last group.
  const GdkRectangle client = view.ToPixels(0, 0, 356, 240);
  ASSERT_EQ(shot.width, client.width);
  ASSERT_LT(shot.height, client.height);
  ASSERT_GT(shot.height, view.ToPixels(0, 0, 356, 209).height);
  EXPECT_STREQ(gtk_window_get_title(view.Window()), "Quillomer ZR 3D Screensaver 1.0 Configuration");

  // Texts where the template puts them; empty space where it has nothing.
  const struct {
    const char* name;
    GdkRectangle area;
    bool text;
  } probes[] = {
      {"OK button", view.ToPixels(296, 11, 53, 14), true},
      {"Cancel button", view.ToPixels(296, 30, 53, 14), true},
      {"web site text", view.ToPixels(12, 197, 240, 10), true},
      {"quality label", view.ToPixels(10, 113, 110, 10), true},
      {"sounds label", view.ToPixels(125, 143, 90, 8), true},
      {"empty space in the options group", view.ToPixels(236, 70, 100, 9), false},
      {"empty space right of the playlist button", view.ToPixels(246, 170, 95, 12), false},
  };
  for (const auto& probe : probes) {
    if (probe.text)
      EXPECT_GT(shot.DarkPixels(probe.area), 10) << probe.name;
    else
      EXPECT_LT(shot.Spread(probe.area), 12) << probe.name;
  }

  // A click on the real check box reaches the model, and the model's enable
  // rule reaches the other widgets.
  GtkWidget* music = view.Widget(IDC_ENABLE_MUSIC);
  ASSERT_TRUE(gtk_widget_get_sensitive(view.Widget(IDC_MUSIC_VOLUME)));
  gtk_button_clicked(GTK_BUTTON(music));
  EXPECT_EQ(dialog.Settings().GetValue("DisableMusic").GetInt(), 1);
  EXPECT_FALSE(gtk_widget_get_sensitive(view.Widget(IDC_MUSIC_VOLUME)));
  EXPECT_FALSE(gtk_widget_get_sensitive(view.Widget(IDC_PLAY_MY_MUSIC)));
  gtk_range_set_value(GTK_RANGE(view.Widget(IDC_QUALITY)), 1);
  EXPECT_EQ(dialog.Settings().GetValue("GraphicsQuality").GetInt(), 1);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view.Widget(IDC_QUALITY_LABEL))), "Graphics quality: Low");
  gtk_combo_box_set_active(GTK_COMBO_BOX(view.Widget(IDC_MONITOR_LIST)), 1);
  EXPECT_EQ(dialog.Settings().GetValue("CurMonitor").GetInt(), 1);
  view.Settle();
  FromPixbuf(view.Capture()).Save("settings-dialog-music-off.png");

  gtk_button_clicked(GTK_BUTTON(view.Widget(kIdCancel)));
  EXPECT_TRUE(dialog.Ended());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(view.Window())));
}

TEST_F(SettingsDialogGLTest, EveryTextFitsItsPlaceInEveryLanguage) {
  for (const char* language : {"en", "de", "fr", "ru"}) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", std::string("3: ") + language, true),
              S_OK);
    dialog_testing::FakeHardware card = dialog_testing::MakeCard(0x10DE, 256);
    CSettingsDlg settings(m_Languages, card);
    settings.OnInitDialog();
    CGtkDialogView settingsView(settings);
    settingsView.Show();
    settingsView.Settle();
    FromPixbuf(settingsView.Capture()).Save(std::string("settings-dialog-") + language + ".png");
    ExpectTextsFit(settingsView, std::string("settings, ") + language);
    // The labels of the trackbars change with their positions.
    for (int level = 0; level <= 4; ++level) {
      gtk_range_set_value(GTK_RANGE(settingsView.Widget(IDC_QUALITY)), level);
      settingsView.Settle();
      ExpectTextsFit(settingsView, std::string("settings, ") + language + ", quality " + std::to_string(level));
    }

    CPlaylistDlg playlist(m_Languages, kProductTitle);
    playlist.OnInitDialog();
    CGtkDialogView playlistView(playlist);
    playlistView.Show();
    playlistView.Settle();
    ExpectTextsFit(playlistView, std::string("playlist, ") + language);
  }
}

// Translations and monitor names run longer than the English texts the
// templates were drawn for: in every language each control stays inside its
// frame and the dialog on a small desktop, whichever entry a list shows.
TEST_F(SettingsDialogGLTest, EveryControlStaysInsideItsFrameInEveryLanguage) {
  const struct {
    const char* name;
    const char* language;
    const char* monitorName;  // null: the display's own adapters and modes
    const char* shot;         // the screenshot's name
  } cases[] = {
      {"English", "en", nullptr, "en"},
      {"German", "de", nullptr, "de"},
      {"French", "fr", nullptr, "fr"},
      {"Russian", "ru", nullptr, "ru"},
      // Monitor names come from the monitor itself, up to 127 characters.
      {"German, a monitor with a long name", "de",
       "Monitor 2: Wide Curved Professional Display 34 inch, DisplayPort 1.4 input with daisy chain", "de-monitor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", std::string("3: ") + c.language, true),
              S_OK);
    std::unique_ptr<ISettingsHardware> hardware = CreateSystemSettingsHardware();
    dialog_testing::FakeHardware card = dialog_testing::MakeCard(0x10DE, 256);
    if (c.monitorName) {
      card.facts.adapters.push_back(dialog_testing::MakeAdapter(0x10DE, 1920, 1080, c.monitorName));
      hardware.reset();
    }
    CSettingsDlg settings(m_Languages, hardware ? *hardware : static_cast<ISettingsHardware&>(card));
    settings.OnInitDialog();
    CGtkDialogView settingsView(settings);
    settingsView.Show();
    settingsView.Settle();
    FromPixbuf(settingsView.Capture()).Save(std::string("settings-dialog-frames-") + c.shot + ".png");
    EXPECT_GE(ExpectControlsInsideFrames(settings, settingsView, std::string(c.name) + ", settings"), 20)
        << "the template's frames hold most controls";
    // The closed box shows the chosen entry: each entry of each list in turn,
    // up to the first that fails.
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int failures = result.total_part_count();
    for (int id : {IDC_MODE_LIST, IDC_MONITOR_LIST, IDC_ASPECT_RATIO}) {
      const int count = int(settings.Item(id).items.size());
      for (int entry = 0; entry < count && result.total_part_count() == failures; ++entry) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(settingsView.Widget(id)), entry);
        settingsView.Settle();
        ExpectControlsInsideFrames(settings, settingsView,
                                   std::string(c.name) + ", list " + std::to_string(id) + " entry " +
                                       std::to_string(entry));
      }
    }

    CPlaylistDlg playlist(m_Languages, kProductTitle);
    playlist.OnInitDialog();
    CGtkDialogView playlistView(playlist);
    playlistView.Show();
    playlistView.Settle();
    FromPixbuf(playlistView.Capture()).Save(std::string("playlist-dialog-") + c.shot + ".png");
    EXPECT_EQ(ExpectControlsInsideFrames(playlist, playlistView, std::string(c.name) + ", playlist"), 3)
        << "the list and its two buttons";
  }
}

// Settles the view again and again until the condition holds, at most that
// many times; whether it held. A settling takes 25 ms and more (its quiet
// turns), so that GTK's own timers (a tooltip's half second) come due within
// the passes however the machine runs the test.
template <typename Condition>
bool SettleUntil(CGtkDialogView& view, Condition condition, int passes) {
  for (int pass = 0;; ++pass) {
    if (condition()) return true;
    if (pass == passes) return false;
    view.Settle();
  }
}

// The visible window of this process that is not the dialog (a popup list,
// a tooltip) with a widget of that type inside; null when there is none.
GtkWidget* ShownPopup(GtkWindow* dialog, GType inside) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    if (window == GTK_WIDGET(dialog) || !gtk_widget_get_mapped(window)) continue;
    std::vector<GtkWidget*> open{window};
    while (!open.empty() && !found) {
      GtkWidget* widget = open.back();
      open.pop_back();
      if (G_TYPE_CHECK_INSTANCE_TYPE(widget, inside)) found = window;
      if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c; c = c->next) open.push_back(GTK_WIDGET(c->data));
        g_list_free(children);
      }
    }
  }
  g_list_free(windows);
  return found;
}

// Every label text inside a widget, joined.
std::string LabelTexts(GtkWidget* widget) {
  std::string texts;
  if (GTK_IS_LABEL(widget)) texts += gtk_label_get_text(GTK_LABEL(widget));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) texts += LabelTexts(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return texts;
}

int TextWidth(GtkWidget* widget, const std::string& text) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  return width;
}

// An entry longer than its drop-down list's box keeps the box its size: the
// box cuts it, the open list and the tooltip show it whole.
TEST_F(SettingsDialogGLTest, ALongEntryIsCutInTheBoxAndWholeInTheListAndTooltip) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", "3: de", true), S_OK);
  dialog_testing::FakeHardware card = dialog_testing::MakeCard(0x10DE, 256);
  CSettingsDlg settings(m_Languages, card);
  settings.OnInitDialog();
  CGtkDialogView view(settings);
  view.Show();
  view.Settle();
  GtkWidget* combo = view.Widget(IDC_ASPECT_RATIO);
  const std::string longest = settings.Item(IDC_ASPECT_RATIO).items[1].text;
  ASSERT_EQ(longest, "4:3 (Röhrenmonitore, die meisten LCDs 15, 20-21\")");
  const int box = view.ToPixels(220, 82, 123, 12).width;
  ASSERT_GT(TextWidth(combo, longest), box) << "the case needs an entry longer than the box";

  // A short entry is not cut and has no tooltip.
  const struct {
    int entry;
    bool cut;
  } entries[] = {{4, false}, {1, true}};
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (const auto& e : entries) {
    SCOPED_TRACE("entry " + std::to_string(e.entry));
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), e.entry);
    view.Settle();
    EXPECT_EQ(gtk_widget_get_allocated_width(combo), box) << "the closed box keeps the template's width";
    // The pointer rests on the box; GTK shows a tooltip after half a second.
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(combo), &x, &y);
    GtkAllocation place;
    gtk_widget_get_allocation(combo, &place);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x + place.x + 10, y + place.y + 5);
    XFlush(display);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x + place.x + 12, y + place.y + 6);
    XFlush(display);
    // A tooltip that is due may come late on a busy machine; one that is not
    // would have come within the 120 settlings (3 s and more) watched.
    GtkWidget* tooltip = nullptr;
    SettleUntil(view, [&] { return (tooltip = ShownPopup(view.Window(), GTK_TYPE_LABEL)) != nullptr; },
                e.cut ? 400 : 120);
    if (e.cut) {
      ASSERT_NE(tooltip, nullptr) << "no tooltip showed";
      EXPECT_EQ(LabelTexts(tooltip), longest);
    } else {
      EXPECT_EQ(tooltip, nullptr) << "a tooltip showed: " << LabelTexts(tooltip);
    }
    // Away again, so that the next entry's tooltip is a new one.
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 0, 0);
    XFlush(display);
    SettleUntil(view, [&] { return !ShownPopup(view.Window(), GTK_TYPE_LABEL); }, 120);
  }
  XCloseDisplay(display);

  // The open list is wider than the box, wide enough for its longest entry.
  gtk_combo_box_popup(GTK_COMBO_BOX(combo));
  GtkWidget* list = nullptr;
  SettleUntil(view, [&] { return (list = ShownPopup(view.Window(), GTK_TYPE_MENU)) != nullptr; }, 120);
  ASSERT_NE(list, nullptr) << "the list did not open";
  FromPixbuf(gdk_pixbuf_get_from_window(gtk_widget_get_window(list), 0, 0, gtk_widget_get_allocated_width(list),
                                        gtk_widget_get_allocated_height(list)))
      .Save("settings-dialog-open-list-de.png");
  EXPECT_GT(gtk_widget_get_allocated_width(list), TextWidth(combo, longest));
  gtk_combo_box_popdown(GTK_COMBO_BOX(combo));
}

TEST_F(SettingsDialogGLTest, PlaylistDialogShowsItsEntries) {
  win32_testing::TempFolder music("music");
  std::string stored;
  for (const char* name : {"first song.ogg", "second song.mp3", "third.wav"}) {
    std::ofstream(music / name) << "x";
    stored += music / name + "\n";
  }
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", stored, true), S_OK);
  CPlaylistDlg dialog(m_Languages, kProductTitle);
  dialog.OnInitDialog();
  CGtkDialogView view(dialog);
  view.Show();
  view.Settle();
  const Shot shot = FromPixbuf(view.Capture());
  shot.Save("playlist-dialog.png");
  const GdkRectangle client = view.ToPixels(0, 0, 246, 216);
  EXPECT_EQ(shot.width, client.width);
  EXPECT_EQ(shot.height, client.height);
  EXPECT_GT(shot.DarkPixels(view.ToPixels(14, 16, 218, 30)), 30) << "the rows of the list";
  EXPECT_LT(shot.DarkPixels(view.ToPixels(20, 120, 200, 30)), 5) << "the list's empty part";
  EXPECT_GT(shot.DarkPixels(view.ToPixels(14, 170, 54, 12)), 10) << "Add...";

  // Selecting rows in the real list and pressing "Remove" reaches the model.
  GtkWidget* list = gtk_bin_get_child(GTK_BIN(view.Widget(IDC_PLAYLIST)));
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list));
  GtkTreePath* first = gtk_tree_path_new_from_indices(0, -1);
  GtkTreePath* third = gtk_tree_path_new_from_indices(2, -1);
  gtk_tree_selection_select_path(selection, first);
  gtk_tree_selection_select_path(selection, third);
  gtk_tree_path_free(first);
  gtk_tree_path_free(third);
  gtk_button_clicked(GTK_BUTTON(view.Widget(IDC_REMOVE)));
  EXPECT_EQ(dialog.Entries(), std::vector<std::string>{music / "second song.mp3"});
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(GTK_TREE_VIEW(list)), nullptr), 1);
}

// A driver of a dialog from inside the dialog's loop (a GLib timeout of
// 50 ms) looks this many times for what it waits for before it gives up: a
// look comes 50 ms and more after the one before, so the looks last half a
// minute and more however the machine runs the test, for what takes well
// under a second (seconds on a loaded machine).
constexpr int kDriverLooks = 600;

// Ends every dialog that shows as its close box would: a driver that looked
// in vain for what it waits for ends the run this way, so that the case goes
// on to fail.
void CloseShownDialogs() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
  g_list_free(windows);
}

// The open-file dialog of "Add...", driven from inside its own loop as a
// person would use it: it is shown a folder, its list read, a file chosen.
struct ChooserRun {
  std::string folder, file;  // the folder shown and the file chosen there
  std::vector<std::string> wanted;  // the names the list must show before the choice
  int looks = 0;
  bool folderSet = false, accepted = false;
  std::vector<std::string> shown;  // the file names the list held at the end, sorted
};

// The first tree view below the widget (GTK's internal children too) whose
// rows are files.
GtkTreeView* FileList(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
    for (int column = 0; model && column < gtk_tree_model_get_n_columns(model); ++column)
      if (gtk_tree_model_get_column_type(model, column) == G_TYPE_FILE) return GTK_TREE_VIEW(widget);
  }
  GtkTreeView* found = nullptr;
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer result) {
          if (!*static_cast<GtkTreeView**>(result)) *static_cast<GtkTreeView**>(result) = FileList(child);
        },
        &found);
  return found;
}

// The names on disk of the files the list shows, sorted.
std::vector<std::string> ShownFiles(GtkTreeView* list) {
  std::vector<std::string> names;
  GtkTreeModel* model = gtk_tree_view_get_model(list);
  int fileColumn = 0;
  while (gtk_tree_model_get_column_type(model, fileColumn) != G_TYPE_FILE) ++fileColumn;
  GtkTreeIter row;
  for (bool more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
    GFile* file = nullptr;
    gtk_tree_model_get(model, &row, fileColumn, &file, -1);
    if (!file) continue;
    char* name = g_file_get_basename(file);
    names.push_back(name);
    g_free(name);
    g_object_unref(file);
  }
  std::sort(names.begin(), names.end());
  return names;
}

gboolean DriveChooser(gpointer data) {
  ChooserRun& run = *static_cast<ChooserRun*>(data);
  if (++run.looks > kDriverLooks) {
    CloseShownDialogs();
    return G_SOURCE_REMOVE;
  }
  GtkWidget* dialog = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      dialog = GTK_WIDGET(w->data);
  g_list_free(windows);
  if (!dialog) return G_SOURCE_CONTINUE;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (run.accepted) {
    // The dialog refused to end with nothing chosen.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }
  if (!run.folderSet) {
    run.folderSet = gtk_file_chooser_set_current_folder(chooser, run.folder.c_str());
    return G_SOURCE_CONTINUE;
  }
  // The folder is read in the background: its rows come in over a while.
  if (GtkTreeView* list = FileList(dialog)) run.shown = ShownFiles(list);
  const bool allShown = std::all_of(run.wanted.begin(), run.wanted.end(), [&](const std::string& name) {
    return std::find(run.shown.begin(), run.shown.end(), name) != run.shown.end();
  });
  if (!allShown) return G_SOURCE_CONTINUE;
  gtk_file_chooser_select_filename(chooser, run.file.c_str());
  run.accepted = true;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return G_SOURCE_CONTINUE;
}

// A file whose name is not UTF-8 (Latin-1 "cafe" with an acute e) is music
// like any other: the dialog lists it under "All supported files", which it
// opens with, and choosing it gives its path with the bytes as they are.
TEST(PlaylistChooserGLTest, ListsAndGivesAFileWhoseNameIsNotUtf8) {
  ASSERT_TRUE(InitGtk()) << "this test needs a display";
  win32_testing::TempFolder music("chooser");
  const std::string latin1 = "caf\xe9.mp3";
  for (const std::string& name : {latin1, std::string("song.ogg"), std::string("notes.txt")})
    std::ofstream(music / name) << "x";
  CLanguageTable languages("", CLanguageTable::kModuleResource);
  CPlaylistDlg playlist(languages, kProductTitle);
  ChooserRun run;
  run.folder = music.Path();
  run.file = music / latin1;
  run.wanted = {latin1, "song.ogg"};
  const guint driver = g_timeout_add(50, DriveChooser, &run);
  const std::optional<std::vector<std::string>> chosen = ChooseFilesWithGtk(nullptr, playlist.Filters());
  // The driver ended with the dialog, or (the dialog gone some other way)
  // goes now.
  if (GSource* source = g_main_context_find_source_by_id(nullptr, driver)) g_source_destroy(source);
  EXPECT_EQ(run.shown, (std::vector<std::string>{latin1, "song.ogg"}))
      << "the list of the folder under the first filter (within " << kDriverLooks << " looks)";
  ASSERT_TRUE(chosen.has_value()) << "the dialog was cancelled";
  EXPECT_EQ(*chosen, std::vector<std::string>{music / latin1});
}

// The criticals and warnings GLib's libraries log while one lives, each
// also printed as ever.
class CToolkitComplaints {
 public:
  CToolkitComplaints() { m_Before = g_log_set_default_handler(Take, this); }
  ~CToolkitComplaints() { g_log_set_default_handler(m_Before, nullptr); }
  CToolkitComplaints(const CToolkitComplaints&) = delete;
  CToolkitComplaints& operator=(const CToolkitComplaints&) = delete;

  std::vector<std::string> criticals;

 private:
  static void Take(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self) {
    if (level & G_LOG_LEVEL_CRITICAL)
      static_cast<CToolkitComplaints*>(self)->criticals.push_back(std::string(domain ? domain : "") + ": " + message);
    g_log_default_handler(domain, level, message, nullptr);
  }
  GLogFunc m_Before;
};

// Another client (not this process's connection) destroys the X window of
// the first visible dialog titled so, once there is one.
struct DestroyRun {
  const char* title;
  int looks = 0;
  bool destroyed = false;
};

gboolean DestroyFromAnotherClient(gpointer data) {
  DestroyRun& run = *static_cast<DestroyRun*>(data);
  if (++run.looks > kDriverLooks) {
    CloseShownDialogs();
    return G_SOURCE_REMOVE;
  }
  GtkWidget* dialog = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
        gtk_widget_get_realized(GTK_WIDGET(w->data)) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), run.title) == 0)
      dialog = GTK_WIDGET(w->data);
  g_list_free(windows);
  if (!dialog) return G_SOURCE_CONTINUE;
  Display* other = XOpenDisplay(nullptr);
  if (!other) return G_SOURCE_CONTINUE;
  XDestroyWindow(other, gdk_x11_window_get_xid(gtk_widget_get_window(dialog)));
  XSync(other, False);
  XCloseDisplay(other);
  run.destroyed = true;
  return G_SOURCE_REMOVE;
}

// The tests' environment reaches a dialog program run by hand: the chooser
// stores how it was left (its size, the folder) through GSettings, which
// keeps it in memory there, and dconf leaves no file in the user's cache
// folder.
TEST(TestEnvironmentGLTest, AFileChooserRunByHandLeavesTheHomeFolderAlone) {
  test_support::ExpectACaseRunByHandLeavesTheHomeFolderAlone("PlaylistChooserGLTest.ListsAndGivesAFileWhoseNameIsNotUtf8");
}

// GTK's own dialogs, the playlist's file chooser and the error box, whose
// windows another program destroys: each ends as its close box would end it
// (no file chosen), without a critical from GTK or a read of the freed
// dialog (which the sanitizer and valgrind report), and nothing of it stays.
TEST(ToolkitDialogGLTest, ADialogDestroyedByAnotherProgramEndsAsByItsCloseBox) {
  ASSERT_TRUE(InitGtk()) << "this test needs a display";
  CLanguageTable languages("", CLanguageTable::kModuleResource);
  CPlaylistDlg playlist(languages, kProductTitle);
  const struct {
    const char* name;
    const char* title;
    bool chooser;  // else the error box
  } cases[] = {{"the file chooser", "Open", true}, {"the error box", "Error!", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CToolkitComplaints complaints;
    DestroyRun run{c.title};
    const guint destroyer = g_timeout_add(50, DestroyFromAnotherClient, &run);
    std::optional<std::vector<std::string>> chosen;
    if (c.chooser)
      chosen = ChooseFilesWithGtk(nullptr, playlist.Filters());
    else
      ShowErrorWithGtk(nullptr, "Error writing to the system registry.", c.title);
    if (GSource* source = g_main_context_find_source_by_id(nullptr, destroyer)) g_source_destroy(source);
    // What GTK still has to say about the gone window comes now: it gets
    // turns, each idle one after a round trip to the server (whose answers
    // to what GTK asked of the window then wait), until 50 in a row (half a
    // second and more) found nothing to do.
    for (int turn = 0, quiet = 0; quiet < 50 && turn < 5000; ++turn) {
      if (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
        quiet = 0;
      } else {
        gdk_display_sync(gdk_display_get_default());
        ++quiet;
        g_usleep(10000);
      }
    }
    EXPECT_TRUE(run.destroyed) << "the dialog did not show within " << kDriverLooks << " looks";
    EXPECT_FALSE(chosen.has_value()) << "the chooser answers as cancelled";
    EXPECT_TRUE(complaints.criticals.empty()) << ::testing::PrintToString(complaints.criticals);
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      EXPECT_STRNE(gtk_window_get_title(GTK_WINDOW(w->data)), c.title) << "the dialog's widget stays";
    g_list_free(windows);
  }
}

// What is seen of the playlist's error box once GTK has drawn it: where it
// lies, the texts of its labels, and what of them cannot be read.
struct ErrorBoxLook {
  std::string title;
  std::string shot;  // the screenshot's file name
  int looks = 0;
  GtkWidget* box = nullptr;
  bool drawn = false, seen = false;
  GdkRectangle frame{}, workarea{};
  std::vector<std::string> texts;       // one per shown label
  std::vector<std::string> unreadable;  // what of a label is cut off or out of reach
};

void CollectLabels(GtkWidget* widget, std::vector<GtkWidget*>& labels) {
  if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget)) labels.push_back(widget);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer list) { CollectLabels(child, *static_cast<std::vector<GtkWidget*>*>(list)); },
        &labels);
}

// A label's text is readable when none of its laid-out text reaches past
// the label, the label lies inside the box, and a part of it that a
// scrolled window hides can be scrolled to.
std::string WhatIsUnreadable(GtkWidget* label, GtkWidget* box) {
  const std::string text = gtk_label_get_text(GTK_LABEL(label));
  const std::string head = "\"" + text.substr(0, 40) + "...\": ";
  if (gtk_label_get_ellipsize(GTK_LABEL(label)) != PANGO_ELLIPSIZE_NONE) return head + "ellipsized";
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), &ink, &logical);
  const GdkRectangle place = PlaceInWindow(label, GTK_WINDOW(box));
  if (logical.width > place.width)
    return head + "its text is " + std::to_string(logical.width) + " px wide in " + std::to_string(place.width);
  if (logical.height > place.height)
    return head + "its text is " + std::to_string(logical.height) + " px high in " + std::to_string(place.height);
  // Each line shows its characters and nothing more: a hyphen put in where
  // a name is broken would read as a part of it.
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  const std::string laidOut = pango_layout_get_text(layout);
  for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    const PangoLayoutLine* line = static_cast<const PangoLayoutLine*>(l->data);
    const std::string part = laidOut.substr(size_t(line->start_index), size_t(line->length));
    PangoRectangle lineInk, lineExtent;
    pango_layout_line_get_pixel_extents(const_cast<PangoLayoutLine*>(line), &lineInk, &lineExtent);
    PangoLayout* alone = gtk_widget_create_pango_layout(label, part.c_str());
    int width = 0, height = 0;
    pango_layout_get_pixel_size(alone, &width, &height);
    g_object_unref(alone);
    // A pixel for rounding.
    if (lineExtent.width > width + 1)
      return head + "the line \"" + part + "\" is drawn " + std::to_string(lineExtent.width - width) +
             " px wider than its characters";
  }
  const GdkRectangle client{0, 0, gtk_widget_get_allocated_width(box), gtk_widget_get_allocated_height(box)};
  GtkWidget* scrolled = gtk_widget_get_ancestor(label, GTK_TYPE_SCROLLED_WINDOW);
  const GdkRectangle shown = scrolled ? PlaceInWindow(scrolled, GTK_WINDOW(box)) : place;
  if (shown.x < client.x || shown.y < client.y || shown.x + shown.width > client.width ||
      shown.y + shown.height > client.height)
    return head + Describe(shown) + " leaves the box " + Describe(client);
  int selectionStart = 0, selectionEnd = 0;
  if (gtk_label_get_selection_bounds(GTK_LABEL(label), &selectionStart, &selectionEnd))
    return head + "shown selected";
  if (!scrolled) return "";
  if (place.width > shown.width) return head + "wider than its scrolled window";
  // The box opens on the list's start.
  if (gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled))) != 0)
    return head + "its list is shown scrolled";
  GtkAdjustment* vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  if (gtk_adjustment_get_upper(vertical) < place.height)
    return head + std::to_string(place.height) + " px high, of which " +
           std::to_string(int(gtk_adjustment_get_upper(vertical))) + " can be scrolled to";
  return "";
}

void OnErrorBoxDrawn(GtkWidget*, cairo_t*, gpointer look) { static_cast<ErrorBoxLook*>(look)->drawn = true; }

gboolean LookAtErrorBox(gpointer data) {
  ErrorBoxLook& look = *static_cast<ErrorBoxLook*>(data);
  if (++look.looks > kDriverLooks) {
    CloseShownDialogs();
    return G_SOURCE_REMOVE;
  }
  if (!look.box) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)) &&
          g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), look.title.c_str()) == 0)
        look.box = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (look.box) {
      g_signal_connect_after(look.box, "draw", G_CALLBACK(OnErrorBoxDrawn), &look);
      gtk_widget_queue_draw(look.box);
    }
    return G_SOURCE_CONTINUE;
  }
  if (!look.drawn) return G_SOURCE_CONTINUE;
  GdkWindow* window = gtk_widget_get_window(look.box);
  gdk_window_get_frame_extents(window, &look.frame);
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &look.workarea);
  std::vector<GtkWidget*> labels;
  CollectLabels(look.box, labels);
  for (GtkWidget* label : labels) {
    look.texts.push_back(gtk_label_get_text(GTK_LABEL(label)));
    const std::string unreadable = WhatIsUnreadable(label, look.box);
    if (!unreadable.empty()) look.unreadable.push_back(unreadable);
  }
  GdkWindow* root = gdk_get_default_root_window();
  FromPixbuf(gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)))
      .Save(look.shot);
  look.seen = true;
  g_signal_handlers_disconnect_by_data(look.box, &look);
  gtk_dialog_response(GTK_DIALOG(look.box), GTK_RESPONSE_OK);
  return G_SOURCE_REMOVE;
}

// A path of about that many bytes whose file name has a line break and no
// place where a line may be broken between words (no blank, no slash).
std::string LongRefusedPath(size_t bytes, int number) {
  std::string path = "/srv/music/" + std::to_string(number) + "_";
  for (int part = 0; path.size() + 24 < bytes; ++part) path += "Collected_Works_Volume_" + std::to_string(part);
  path += "_track\n01.flac";
  return path;
}

class PlaylistRefusalGLTest : public SettingsDialogGLTest {};

// A refused name of any length, and any number of them, keep the refusal's
// box on the screen over the playlist dialog, with every name readable in
// it: none is cut off, and what does not fit the screen can be scrolled to.
TEST_F(PlaylistRefusalGLTest, TheBoxStaysOnTheScreenWithEveryNameReadable) {
  const struct {
    const char* name;
    const char* language;
    const char* caption;
    size_t names, bytes;  // how many names, each of about that many bytes
    const char* shot;     // the screenshot's name
  } cases[] = {
      {"one long path", "en", "Error!", 1, 700, "refusal-long-path-en"},
      {"one long path in German", "de", "Fehler!", 1, 700, "refusal-long-path-de"},
      {"one path of 193 bytes", "en", "Error!", 1, 193, "refusal-193-bytes"},
      {"many paths", "en", "Error!", 60, 80, "refusal-many-paths"},
      {"many long paths in French", "fr", "Erreur !", 25, 400, "refusal-many-long-paths-fr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(m_Languages.SelectLanguage(c.language));
    std::vector<std::string> refused;
    for (size_t i = 0; i < c.names; ++i) refused.push_back(LongRefusedPath(c.bytes, int(i)));
    CPlaylistDlg playlist(m_Languages, kProductTitle);
    CGtkDialogView view(playlist);
    PlaylistDialogHost host;
    host.chooseFiles = [&refused](const std::vector<FileFilter>&) { return std::optional(refused); };
    host.showError = [&view](const std::string& text, const std::string& caption) {
      ShowErrorWithGtk(view.Window(), text, caption);
    };
    playlist.SetHost(host);
    playlist.OnInitDialog();
    view.Show();
    view.Settle();
    ErrorBoxLook look;
    look.title = c.caption;
    look.shot = std::string("error-box-") + c.shot + ".png";
    const guint looker = g_timeout_add(50, LookAtErrorBox, &look);
    playlist.UserClick(IDC_ADD);
    if (GSource* source = g_main_context_find_source_by_id(nullptr, looker)) g_source_destroy(source);
    ASSERT_TRUE(look.seen) << "the box was not " << (look.box ? "drawn" : "shown") << " within " << kDriverLooks
                           << " looks";
    const GdkRectangle& f = look.frame;
    const GdkRectangle& a = look.workarea;
    EXPECT_TRUE(f.x >= a.x && f.y >= a.y && f.x + f.width <= a.x + a.width && f.y + f.height <= a.y + a.height)
        << "the box at " << Describe(f) << " (" << f.width << " x " << f.height << ") leaves the work area "
        << Describe(a);
    for (const std::string& path : refused) {
      const std::string named = platform::EscapedText(path);
      EXPECT_TRUE(std::any_of(look.texts.begin(), look.texts.end(),
                              [&](const std::string& text) { return text.find(named) != std::string::npos; }))
          << "no label names " << named;
    }
    EXPECT_TRUE(look.unreadable.empty()) << ::testing::PrintToString(look.unreadable);
    printf("%s: the box is %d x %d at %d, %d in the work area %s\n", c.name, f.width, f.height, f.x, f.y,
           Describe(a).c_str());
  }
}

// The keys the X server holds down now, by name.
std::string HeldKeys() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "(no display)";
  char keys[32];
  XQueryKeymap(display, keys);
  std::string held;
  for (int code = 0; code < 256; ++code)
    if (keys[code / 8] & (1 << (code % 8))) {
      const char* name = XKeysymToString(XkbKeycodeToKeysym(display, KeyCode(code), 0, 0));
      held += std::string(held.empty() ? "" : " ") + (name ? name : std::to_string(code));
    }
  XCloseDisplay(display);
  return held;
}

// Runs xdotool with the arguments; its exit code, or -1 when it stood still
// without ending and was ended.
int RunXdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  pid_t xdotool = Spawn(args);
  return WaitForExit(xdotool);
}

// The real module program with a person at its keyboard (played by
// xdotool): Escape cancels, Enter presses OK and the settings are stored.
TEST(SettingsProgramGLTest, EnterStoresTheSettingsAndEscapeStoresNothing) {
  win32_testing::TempRegistry registry;
  // German: the person finds the dialog by the title the stored language
  // gives it.
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "Language", "3: de", true), S_OK);
  const struct {
    const char* key;
    bool stored;
  } cases[] = {{"Escape", false}, {"Return", true}};
  for (const auto& c : cases) {
    // A key left held down would be repeated by the X server into this
    // case's dialog (a held Escape cancels it).
    ASSERT_EQ(HeldKeys(), "") << c.key << ": no key may be held when the dialog opens";
    pid_t module = Spawn({QUILLOMER_MODULE, "/c"}, true);
    ASSERT_GT(module, 0);
    // The person waits for the dialog (the module's start-up, GTK and the
    // display modes, takes a while on a loaded machine), gives it the
    // keyboard and presses the key once: no other test shows a window on
    // this display. The key goes to whatever has the focus, never to a
    // window by its id: the dialog closes on the key's press, and an xdotool
    // that then looks the closed window up fails before it releases the key.
    const bool shown = WaitWhileItMoves(
        module, [] { return RunXdotool({"search", "--onlyvisible", "--name", "Einstellungen"}) == 0; },
        kStillSeconds, 200);
    EXPECT_TRUE(shown) << c.key << ": the dialog never showed, and the module stood still";
    if (shown) {
      EXPECT_EQ(RunXdotool({"search", "--onlyvisible", "--name", "Einstellungen", "windowfocus", "--sync"}), 0) << c.key;
      EXPECT_EQ(RunXdotool({"key", "--clearmodifiers", c.key}), 0) << c.key;
    }
    // A key that xdotool pressed and could not release (it failed or hung
    // in between) is released here.
    RunXdotool({"keyup", c.key});
    const int moduleExit = WaitForExit(module);
    EXPECT_EQ(moduleExit, 0) << c.key << ": the dialog closes and the module ends";
    std::string quality;
    ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "GraphicsQuality", quality, true);
    EXPECT_EQ(!quality.empty(), c.stored) << c.key;
  }
  EXPECT_EQ(HeldKeys(), "") << "the person let go of every key";
}

// The ids of the visible windows of a process, optionally only those whose
// title matches the pattern (xdotool's regular expression), as xdotool finds
// them; empty when there are none or xdotool failed.
std::vector<unsigned long> VisibleWindows(pid_t pid, const char* title = nullptr) {
  // --all: a window must meet both conditions, not either.
  std::string command = "timeout 10 xdotool search --all --onlyvisible --pid " + std::to_string(pid);
  if (title) command += std::string(" --name '") + title + "'";
  std::vector<unsigned long> windows;
  if (FILE* output = popen((command + " 2>/dev/null").c_str(), "r")) {
    unsigned long window = 0;
    while (fscanf(output, "%lu", &window) == 1) windows.push_back(window);
    pclose(output);
  }
  return windows;
}

// Waits for the process to show at least that many visible windows of that
// title, while it moves; their ids, the first one shown first.
std::vector<unsigned long> WaitForWindows(pid_t pid, size_t count, const char* title = nullptr) {
  std::vector<unsigned long> windows;
  WaitWhileItMoves(
      pid, [&] { return (windows = VisibleWindows(pid, title)).size() >= count; }, kStillSeconds, 200);
  return windows;
}

// The centre of a control in its dialog's window, as the module shows the
// dialog: the same template, texts and font on the same display.
GdkPoint ControlCentre(CDialogModel& model, int id) {
  CGtkDialogView view(model);
  view.Show();
  view.Settle();
  const GdkRectangle place = PlaceInWindow(view.Widget(id), view.Window());
  return GdkPoint{place.x + place.width / 2, place.y + place.height / 2};
}

// A person's click on that point of the window.
bool Click(unsigned long window, const GdkPoint& point) {
  return RunXdotool({"mousemove", "--window", std::to_string(window), std::to_string(point.x),
                     std::to_string(point.y), "click", "1"}) == 0;
}

// What the module shows when a signal asks it to end.
enum class ModuleState {
  kSettings,         // the settings dialog alone
  kPlaylist,         // the playlist dialog, modal over the settings dialog
  kFileChooser,      // the playlist's file chooser, modal over both
  kMessageBox,       // an error box over the settings dialog (the settings could not be stored)
  kWindowDestroyed,  // another program destroyed the settings dialog's window
};

struct SignalCase {
  const char* name;
  ModuleState state;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SettingsProgramSignalGLTest : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(InitGtk()) << "these tests need a display"; }
  CLanguageTable m_Languages{"", CLanguageTable::kModuleResource};
};

// Every file of a folder with its bytes (none for a folder that is not).
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file()) {
      std::ifstream file(it->path(), std::ios::binary);
      contents[it->path().string()] = std::string(std::istreambuf_iterator<char>(file), {});
    }
  return contents;
}

// A signal asking the module to end (the session logging out, a closed
// terminal, a person's kill) ends every dialog it shows as their close boxes
// would, whatever is open over them and whatever became of their windows:
// the module ends at once and stores nothing.
TEST_P(SettingsProgramSignalGLTest, ASignalToEndClosesEveryDialogAndStoresNothing) {
  const SignalCase& c = GetParam();
  win32_testing::TempRegistry registry;
  win32_testing::TempFolder files("signal-files");
  if (c.state == ModuleState::kMessageBox) {
    // A registry folder under a file: nothing can be stored, and OK shows
    // why in an error box.
    std::ofstream(files / "file") << "x";
    setenv("QUILLOMER_REGISTRY_DIR", (files / "file/registry").c_str(), 1);
  } else {
    // The playlist's button is enabled with "Play my music".
    CRegistryTree settings;
    settings.GetValue("UsePlaylist") = CRegistryValue(1);
    ASSERT_TRUE(settings.Write(HKEY_LOCAL_MACHINE, kSettingsKey));
  }
  const std::string registryFolder = getenv("QUILLOMER_REGISTRY_DIR");
  const std::map<std::string, std::string> stored = FolderContents(registryFolder);

  // Where the buttons are that a person clicks.
  std::unique_ptr<ISettingsHardware> hardware = CreateSystemSettingsHardware();
  CSettingsDlg settingsModel(m_Languages, *hardware);
  settingsModel.OnInitDialog();
  const GdkPoint playlistButton = ControlCentre(settingsModel, IDC_EDIT_PLAYLIST);
  CPlaylistDlg playlistModel(m_Languages, kProductTitle);
  playlistModel.OnInitDialog();
  const GdkPoint addButton = ControlCentre(playlistModel, IDC_ADD);

  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    pid_t module = Spawn({QUILLOMER_MODULE, "/c"}, true);
    ASSERT_GT(module, 0);
    // The module's start-up (GTK, the display modes) takes a while on a
    // loaded machine.
    const std::vector<unsigned long> settings = WaitForWindows(module, 1);
    if (settings.size() != 1) {
      WaitForExit(module, 0);
      FAIL() << "the settings dialog never showed";
    }
    bool reached = true;
    switch (c.state) {
      case ModuleState::kSettings: break;
      case ModuleState::kPlaylist:
      case ModuleState::kFileChooser:
        reached = Click(settings[0], playlistButton) && WaitForWindows(module, 2).size() == 2;
        if (reached && c.state == ModuleState::kFileChooser) {
          std::vector<unsigned long> shown = VisibleWindows(module);
          shown.erase(std::remove(shown.begin(), shown.end(), settings[0]), shown.end());
          reached = shown.size() == 1 && Click(shown[0], addButton) &&
                    WaitForWindows(module, 1, "^Open$").size() == 1;
        }
        break;
      case ModuleState::kMessageBox:
        reached = RunXdotool({"windowfocus", "--sync", std::to_string(settings[0])}) == 0 &&
                  RunXdotool({"key", "Return"}) == 0 && WaitForWindows(module, 1, "^Error!$").size() == 1;
        break;
      case ModuleState::kWindowDestroyed: {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XDestroyWindow(display, settings[0]);
        XSync(display, False);
        XCloseDisplay(display);
        break;
      }
    }
    if (!reached) {
      WaitForExit(module, 0);
      FAIL() << "the module did not reach the state";
    }
    const auto signalled = Clock::now();
    kill(module, signal);
    // At once; a sanitizer build's leak check at the end takes long on a
    // loaded machine, but it moves.
    const int exitCode = WaitForExit(module);
    EXPECT_EQ(exitCode, 0) << "the module ends";
    EXPECT_EQ(FolderContents(registryFolder), stored) << "nothing is stored";
    printf("%s, %s: exit code %d %.2f s after the signal\n", c.name, strsignal(signal), exitCode,
           std::chrono::duration<double>(Clock::now() - signalled).count());
  }
}

INSTANTIATE_TEST_SUITE_P(States, SettingsProgramSignalGLTest,
                         ::testing::Values(SignalCase{"SettingsAlone", ModuleState::kSettings},
                                           SignalCase{"PlaylistOpen", ModuleState::kPlaylist},
                                           SignalCase{"FileChooserOpen", ModuleState::kFileChooser},
                                           SignalCase{"MessageBox", ModuleState::kMessageBox},
                                           SignalCase{"WindowDestroyed", ModuleState::kWindowDestroyed}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

// A signal asking the module to end, taken in GTK's loop as the module takes
// it (CTerminationClosesWindows), and the log's account of what it did. The
// signal is raised just before the click on OK, in the same turn of the loop:
// the loop takes it only once the click's save has run to its end, as it
// takes one that comes while the save is under way. The settings are then
// stored, and the log must not say that nothing is.
TEST_F(SettingsDialogGLTest, TheLogSaysWhatASignalToEndDid) {
  const struct {
    const char* name;
    bool duringOk;     // raised with the click on OK, else with the dialog open
    const char* said;  // the log's line after "Signal 15"
    bool stored;
  } cases[] = {
      // The first case stores nothing in the test's registry; the second then stores.
      {"with the dialog open", false,
       ": every open dialog (\"Quillomer ZR 3D Screensaver 1.0 Configuration\") is closed as its close box would "
       "close it and stores nothing\n",
       false},
      {"during OK's save", true,
       " came after the dialogs had ended: nothing is left to close, and what they stored stays\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logStart = g_Log.GetText().size();
    dialog_testing::FakeHardware card = dialog_testing::MakeCard(0x10DE, 256);
    {
      CTerminationClosesWindows termination;
      CSettingsDlg dialog(m_Languages, card);
      dialog.OnInitDialog();
      CGtkDialogView view(dialog);
      // The view makes its widgets when its run shows it.
      struct Turn {
        CGtkDialogView* view;
        bool click;
      } turn{&view, c.duringOk};
      g_idle_add(
          [](gpointer data) -> gboolean {
            const Turn& turn = *static_cast<const Turn*>(data);
            raise(SIGTERM);
            if (turn.click) gtk_button_clicked(GTK_BUTTON(turn.view->Widget(kIdOk)));
            return G_SOURCE_REMOVE;
          },
          &turn);
      view.RunModal();
      EXPECT_TRUE(dialog.Ended());
      // GLib hands a signal to the loop from a thread of its own: the loop
      // may have ended before it came. It gets 1000 idle turns of 10 ms and
      // more.
      for (int idle = 0; idle < 1000 && g_Log.GetText().find("Signal ", logStart) == std::string::npos;)
        if (!g_main_context_iteration(nullptr, FALSE)) {
          ++idle;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const std::string log = g_Log.GetText().substr(logStart);
    EXPECT_NE(log.find("Signal " + std::to_string(SIGTERM) + c.said), std::string::npos) << log;
    EXPECT_EQ(log.find("The settings are stored\n") != std::string::npos, c.stored) << log;
    std::string quality;
    ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "GraphicsQuality", quality, true);
    EXPECT_EQ(!quality.empty(), c.stored) << "the settings' file";
  }
}

// The real module program drawing its preview into a window of this test.
class PreviewGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pDisplay = XOpenDisplay(nullptr);
    ASSERT_NE(m_pDisplay, nullptr) << "these tests need a display";
  }
  void TearDown() override {
    if (m_Pid > 0) {
      kill(m_Pid, SIGKILL);
      waitpid(m_Pid, nullptr, 0);
    }
    if (m_pDisplay) XCloseDisplay(m_pDisplay);
  }

  Window MakeWindow(int width, int height) {
    const int screen = DefaultScreen(m_pDisplay);
    Window window = XCreateSimpleWindow(m_pDisplay, RootWindow(m_pDisplay, screen), 10, 10, width, height, 0, 0,
                                        BlackPixel(m_pDisplay, screen));
    // Kept off-screen too, so that windows of tests running beside this one
    // cannot cover what the picture is read from.
    XCompositeRedirectWindow(m_pDisplay, window, CompositeRedirectAutomatic);
    XMapWindow(m_pDisplay, window);
    XSync(m_pDisplay, False);
    return window;
  }

  void StartPreview(const std::string& window) {
    m_Pid = Spawn({QUILLOMER_MODULE, "/p", window});
    ASSERT_GT(m_Pid, 0);
  }
  int WaitForEnd() { return WaitForExit(m_Pid); }

  // Waits until the window has one child of that size whose picture is not
  // the white background any more, while the module moves, and returns the
  // window's picture.
  Shot WaitForPicture(Window parent, int width, int height) {
    Shot shot;
    const bool drawn = WaitWhileItMoves(m_Pid, [&] {
      Window root, up, *children = nullptr;
      unsigned count = 0;
      XQueryTree(m_pDisplay, parent, &root, &up, &children, &count);
      bool sized = false;
      if (count == 1) {
        XWindowAttributes attributes;
        sized = XGetWindowAttributes(m_pDisplay, children[0], &attributes) && attributes.width == width &&
                attributes.height == height && attributes.map_state == IsViewable;
      }
      if (children) XFree(children);
      if (!sized) return false;
      shot = Grab(parent, width, height);
      const uint8_t* p = shot.At(width - 3, height - 3);
      return !(p[0] == 255 && p[1] == 255 && p[2] == 255);
    });
    if (drawn) return shot;
    ADD_FAILURE() << "no " << width << " x " << height << " picture appeared, and the module stood still "
                  << kStillSeconds << " s";
    return Grab(parent, width, height);
  }

  Shot Grab(Window window, int width, int height) {
    Shot shot;
    shot.width = width;
    shot.height = height;
    XImage* image = XGetImage(m_pDisplay, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return Shot();
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        shot.rgb.push_back((p >> 16) & 0xFF);
        shot.rgb.push_back((p >> 8) & 0xFF);
        shot.rgb.push_back(p & 0xFF);
      }
    XDestroyImage(image);
    return shot;
  }

  Display* m_pDisplay = nullptr;
  pid_t m_Pid = -1;
};

// Mean absolute difference per channel between a shot and the picture
// stretched to its size.
double MeanDifference(const Shot& shot, const RgbPicture& picture) {
  const std::vector<uint32_t> expected = StretchPicture(picture, shot.width, shot.height);
  double sum = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    for (int c = 0; c < 3; ++c) sum += std::abs(int(shot.rgb[i * 3 + c]) - int((expected[i] >> (16 - 8 * c)) & 0xFF));
  return sum / (expected.size() * 3.0);
}

TEST_F(PreviewGLTest, DrawsThePictureInAForeignWindowFollowsItsSizeAndEndsWithIt) {
  const Window parent = MakeWindow(152, 112);
  StartPreview(std::to_string(parent));

  Shot own = WaitForPicture(parent, 152, 112);
  own.Save("preview-152x112.png");
  // The module shows the picture it carries (the scene's clock, which the
  // preview picture's own tests hold against the scene); the display is
  // 24-bit, so at its own size the picture arrives unchanged.
  RgbPicture reference;
  ASSERT_TRUE(LoadPictureResource(kPreviewPictureId, reference));
  EXPECT_LT(MeanDifference(own, reference), 0.5);

  XResizeWindow(m_pDisplay, parent, 304, 224);
  XSync(m_pDisplay, False);
  Shot big = WaitForPicture(parent, 304, 224);
  big.Save("preview-304x224.png");
  // Stretched without a border: the same picture at twice the size. Bilinear
  // steps differ from a resample of the 152 x 112 shot by a few levels.
  EXPECT_LT(MeanDifference(big, reference), 6.0);

  XDestroyWindow(m_pDisplay, parent);
  XSync(m_pDisplay, False);
  EXPECT_EQ(WaitForEnd(), 0) << "the module ends with its window";
}

// A request to end (a settings panel closing its preview, a session's end)
// ends the preview in its orderly way, where its default action killed it.
TEST_F(PreviewGLTest, ARequestToEndEndsThePreviewInOrder) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const Window parent = MakeWindow(152, 112);
    StartPreview(std::to_string(parent));
    WaitForPicture(parent, 152, 112);
    kill(m_Pid, signal);
    // Seen within a tenth of a second; a loaded machine runs it late.
    EXPECT_EQ(WaitForEnd(), 0);
    XDestroyWindow(m_pDisplay, parent);
    XSync(m_pDisplay, False);
  }
}

TEST_F(PreviewGLTest, WindowsThatCannotHoldThePreviewEndAtOnce) {
  const Window gone = MakeWindow(20, 20);
  XDestroyWindow(m_pDisplay, gone);
  XSync(m_pDisplay, False);
  for (const std::string& id : {std::to_string(gone), std::string("0"), std::string("0x7fffffff")}) {
    StartPreview(id);
    EXPECT_EQ(WaitForEnd(), 0) << id;
  }
}
}  // namespace
