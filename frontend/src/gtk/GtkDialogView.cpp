#include "frontend/GtkDialogView.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "utils/Log.h"

namespace frontend {
namespace {
// Dialogs are laid out for an 8-point font; GTK's own sizes are for bigger
// text, so the paddings come down to fit the dialog-unit rectangles.
const char* const kDialogCss =
    ".quillomer-dialog, .quillomer-dialog * { font-family: \"DejaVu Sans\", Sans; font-size: 8pt; }\n"
    ".quillomer-dialog button { min-height: 0; min-width: 0; padding: 0 4px; }\n"
    ".quillomer-dialog combobox button { padding: 0 2px; }\n"
    ".quillomer-dialog checkbutton { min-height: 0; padding: 0; }\n"
    ".quillomer-dialog check { min-width: 12px; min-height: 12px; margin: 0 4px 0 0; }\n"
    ".quillomer-dialog scale { min-height: 0; padding: 0 6px; }\n"
    ".quillomer-dialog scale slider { min-width: 10px; min-height: 14px; margin: -6px; }\n"
    ".quillomer-dialog scale trough { min-height: 3px; }\n"
    ".quillomer-dialog scale marks { margin: 0; }\n"
    ".quillomer-dialog frame > border { border-radius: 0; }\n";

// The open list is drawn by GTK; the closed box is a line of text high, as
// on the desktop the template was made for (12 dialog units).
constexpr int kDropDownHeight = 12;

// Windows' dialog base units: the average width of the 52 Latin letters,
// rounded, and the line height.
void MeasureDialogFont(GtkWidget* window, int* baseX, int* baseY) {
  PangoLayout* layout = gtk_widget_create_pango_layout(window, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  if (width > 0) *baseX = (width / 26 + 1) / 2;
  if (height > 0) *baseY = height;
}

// The dialog's layout: a GtkFixed whose natural size is its minimum, the
// template's rectangles at their stretch. A plain one would pass on a child's
// wish to be wider (a drop-down list wants its longest entry's width), and a
// window that cannot be resized takes that natural size, leaving an empty
// band beside the frames.
struct QuillomerDialogLayout {
  GtkFixed parent;
};
struct QuillomerDialogLayoutClass {
  GtkFixedClass parentClass;
};
// The type's name is process-wide, hence the prefix.
G_DEFINE_TYPE(QuillomerDialogLayout, quillomer_dialog_layout, GTK_TYPE_FIXED)

void DialogLayoutWidth(GtkWidget* widget, int* minimum, int* natural) {
  GTK_WIDGET_CLASS(quillomer_dialog_layout_parent_class)->get_preferred_width(widget, minimum, natural);
  *natural = *minimum;
}

void DialogLayoutHeight(GtkWidget* widget, int* minimum, int* natural) {
  GTK_WIDGET_CLASS(quillomer_dialog_layout_parent_class)->get_preferred_height(widget, minimum, natural);
  *natural = *minimum;
}

void quillomer_dialog_layout_class_init(QuillomerDialogLayoutClass* layoutClass) {
  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(layoutClass);
  widgetClass->get_preferred_width = DialogLayoutWidth;
  widgetClass->get_preferred_height = DialogLayoutHeight;
}

void quillomer_dialog_layout_init(QuillomerDialogLayout*) {}

// One pattern against a file's name, byte by byte: "*" stands for any run of
// bytes, "?" for one byte, and ASCII letters match in either case. A name on
// disk need not be text in any encoding, so nothing here decodes it.
bool PatternMatches(const char* pattern, const char* name) {
  const char* afterStar = nullptr;  // the pattern just past the last "*" met
  const char* starTook = nullptr;   // the end of what that "*" takes of the name so far
  while (*name) {
    if (*pattern == '*') {
      afterStar = ++pattern;
      starTook = name;
    } else if (*pattern && (*pattern == '?' || g_ascii_tolower(*pattern) == g_ascii_tolower(*name))) {
      ++pattern;
      ++name;
    } else if (afterStar) {
      // The last "*" takes one byte more.
      pattern = afterStar;
      name = ++starTook;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

// Whether any of the ";"-separated patterns matches the name.
bool AnyPatternMatches(const std::string& patterns, const char* name) {
  size_t start = 0;
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    const std::string pattern = patterns.substr(start, end - start);
    if (!pattern.empty() && PatternMatches(pattern.c_str(), name)) return true;
    start = end + 1;
  }
  return false;
}

// The name GTK shows is made up for a file name that is not UTF-8 (a
// replacement mark for each stray byte and "(invalid encoding)" after it),
// which would hide such a file: the last part of its path, bytes as they are
// on disk, decides.
gboolean NameOnDiskMatches(const GtkFileFilterInfo* info, gpointer patterns) {
  const char* slash = strrchr(info->filename, '/');
  return AnyPatternMatches(*static_cast<std::string*>(patterns), slash ? slash + 1 : info->filename);
}

// A file that GTK has no local path for (it gives none for some remote
// places) has only the name shown.
gboolean ShownNameMatches(const GtkFileFilterInfo* info, gpointer patterns) {
  return !(info->contains & GTK_FILE_FILTER_FILENAME) && info->display_name &&
         AnyPatternMatches(*static_cast<std::string*>(patterns), info->display_name);
}

void DeletePatterns(gpointer patterns) { delete static_cast<std::string*>(patterns); }

// The chosen entry whole, when the closed box had to cut it.
gboolean OnComboTooltip(GtkWidget* combo, int, int, gboolean, GtkTooltip* tooltip, gpointer) {
  gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
  GtkWidget* shown = gtk_bin_get_child(GTK_BIN(combo));
  bool cut = false;
  if (text && shown) {
    PangoLayout* layout = gtk_widget_create_pango_layout(shown, text);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    // The text cell's own padding comes on top of the text.
    int padX = 0, padY = 0;
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
    if (cells) gtk_cell_renderer_get_padding(GTK_CELL_RENDERER(cells->data), &padX, &padY);
    g_list_free(cells);
    cut = width + 2 * padX > gtk_widget_get_allocated_width(shown);
  }
  if (cut) gtk_tooltip_set_text(tooltip, text);
  g_free(text);
  return cut;
}

// The signal that asked the process to end, while a CTerminationClosesWindows
// lives; 0 before one came. Only GTK's thread reads and writes it.
int g_EndSignal = 0;

// While it lives, X errors of the requests made meanwhile are held here
// instead of ending the process in GDK's handler: a window that another
// program destroyed before GTK heard of it fails every request GTK or the
// view makes on it until then (BadWindow, BadDrawable). They arrive later;
// the trap takes them by their requests, GTK's own traps inside it first.
class CXErrorsHeld {
 public:
  CXErrorsHeld() : m_pDisplay(gdk_display_get_default()) {
    if (m_pDisplay && !GDK_IS_X11_DISPLAY(m_pDisplay)) m_pDisplay = nullptr;
    if (m_pDisplay) gdk_x11_display_error_trap_push(m_pDisplay);
  }
  ~CXErrorsHeld() {
    if (m_pDisplay) gdk_x11_display_error_trap_pop_ignored(m_pDisplay);
  }
  CXErrorsHeld(const CXErrorsHeld&) = delete;
  CXErrorsHeld& operator=(const CXErrorsHeld&) = delete;

  // Ends the hold; the code of the last error held, 0 for none.
  int End() {
    GdkDisplay* display = m_pDisplay;
    m_pDisplay = nullptr;
    return display ? gdk_x11_display_error_trap_pop(display) : 0;
  }

 private:
  GdkDisplay* m_pDisplay;
};

// File names are bytes; a label needs UTF-8.
std::string Displayable(const std::string& text) {
  if (g_utf8_validate(text.c_str(), -1, nullptr)) return text;
  char* display = g_filename_display_name(text.c_str());
  std::string result = display;
  g_free(display);
  return result;
}
}  // namespace

bool InitGtk() {
  static int state = -1;
  if (state < 0) {
    state = gtk_init_check(nullptr, nullptr) ? 1 : 0;
    if (!state) {
      g_Log.Printf("%s; the dialogs cannot be shown\n", win32::NoDisplayText().c_str());
      return false;
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kDialogCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  return state == 1;
}

struct CGtkDialogView::Binding {
  CGtkDialogView* view;
  int index;            // into the model's controls
  GtkWidget* widget;    // what is placed in the dialog
  GtkWidget* inner;     // what holds the state (the tree view of a list)
  std::vector<std::string> shownItems;
};

CGtkDialogView::CGtkDialogView(CDialogModel& model, GtkWindow* parent, unsigned long ownerWindow)
    : m_Model(model), m_pParent(parent), m_OwnerWindow(ownerWindow) {}

CGtkDialogView::~CGtkDialogView() {
  if (m_pWindow) {
    // Its own end is no destruction by another program.
    g_signal_handlers_disconnect_by_func(m_pWindow, reinterpret_cast<gpointer>(OnDestroy), this);
    CXErrorsHeld held;
    gtk_widget_destroy(m_pWindow);
  }
  for (Binding* binding : m_Bindings) delete binding;
}

GtkWidget* CGtkDialogView::Widget(int id) const {
  const std::vector<Control>& controls = m_Model.Controls();
  for (Binding* binding : m_Bindings)
    if (controls[binding->index].id == id && id != kIdStatic) return binding->widget;
  return nullptr;
}

GtkWidget* CGtkDialogView::ControlWidget(size_t index) const {
  return index < m_Bindings.size() ? m_Bindings[index]->widget : nullptr;
}

GdkRectangle CGtkDialogView::ToPixels(int x, int y, int cx, int cy) const {
  GdkRectangle r;
  const long scaleX = long(m_BaseX) * m_StretchX;
  r.x = int(x * scaleX / 4000);
  r.y = y * m_BaseY / 8;
  r.width = int((x + cx) * scaleX / 4000) - r.x;
  r.height = (y + cy) * m_BaseY / 8 - r.y;
  return r;
}

void CGtkDialogView::Build() {
  m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_style_context_add_class(gtk_widget_get_style_context(m_pWindow), "quillomer-dialog");
  gtk_window_set_resizable(GTK_WINDOW(m_pWindow), FALSE);
  gtk_window_set_modal(GTK_WINDOW(m_pWindow), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(m_pWindow), m_Model.Template().toolWindow ? GDK_WINDOW_TYPE_HINT_UTILITY
                                                                                 : GDK_WINDOW_TYPE_HINT_DIALOG);
  if (m_pParent) {
    gtk_window_set_transient_for(GTK_WINDOW(m_pWindow), m_pParent);
    gtk_window_set_position(GTK_WINDOW(m_pWindow), GTK_WIN_POS_CENTER_ON_PARENT);
  } else {
    gtk_window_set_position(GTK_WINDOW(m_pWindow), GTK_WIN_POS_CENTER);
  }
  MeasureDialogFont(m_pWindow, &m_BaseX, &m_BaseY);

  m_pFixed = GTK_WIDGET(g_object_new(quillomer_dialog_layout_get_type(), nullptr));
  gtk_container_add(GTK_CONTAINER(m_pWindow), m_pFixed);
  const DialogTemplate& t = m_Model.Template();

  for (size_t i = 0; i < t.controlCount; ++i) {
    const ControlTemplate& c = t.controls[i];
    Binding* binding = new Binding{this, int(i), nullptr, nullptr, {}};
    m_Bindings.push_back(binding);
    GtkWidget* widget = nullptr;
    switch (c.kind) {
      case ControlKind::kGroupBox:
        widget = gtk_frame_new(nullptr);
        break;
      case ControlKind::kCheckBox:
        widget = gtk_check_button_new_with_label("");
        g_signal_connect(widget, "toggled", G_CALLBACK(OnToggled), binding);
        break;
      case ControlKind::kPushButton:
      case ControlKind::kDefPushButton:
        widget = gtk_button_new_with_label("");
        g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), binding);
        if (c.kind == ControlKind::kDefPushButton) {
          gtk_widget_set_can_default(widget, TRUE);
          gtk_window_set_default(GTK_WINDOW(m_pWindow), widget);
        }
        break;
      case ControlKind::kStatic:
        widget = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
        gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
        gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
        break;
      case ControlKind::kDropDownList: {
        widget = gtk_combo_box_text_new();
        // A combo box is as wide as its longest entry, and translations and
        // monitor names outrun the box the template gives it: the closed box
        // keeps its size and ends a longer entry in "...", the open list is
        // as wide as its longest entry, and the tooltip shows a cut one whole.
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(widget));
        for (GList* cell = cells; cell; cell = cell->next)
          g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        g_list_free(cells);
        gtk_combo_box_set_popup_fixed_width(GTK_COMBO_BOX(widget), FALSE);
        gtk_widget_set_has_tooltip(widget, TRUE);
        g_signal_connect(widget, "query-tooltip", G_CALLBACK(OnComboTooltip), nullptr);
        g_signal_connect(widget, "changed", G_CALLBACK(OnComboChanged), binding);
        break;
      }
      case ControlKind::kTrackbar: {
        widget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
        gtk_scale_set_draw_value(GTK_SCALE(widget), FALSE);
        g_signal_connect(widget, "value-changed", G_CALLBACK(OnScaleChanged), binding);
        break;
      }
      case ControlKind::kListView: {
        GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
        GtkWidget* tree = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
        g_object_unref(store);
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree), FALSE);
        gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(tree), 0, "FileName",
                                                    gtk_cell_renderer_text_new(), "text", 0, nullptr);
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree));
        gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
        g_signal_connect(selection, "changed", G_CALLBACK(OnRowsChanged), binding);
        widget = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget), GTK_SHADOW_IN);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
        gtk_container_add(GTK_CONTAINER(widget), tree);
        binding->inner = tree;
        break;
      }
    }
    binding->widget = widget;
    if (!binding->inner) binding->inner = widget;
    gtk_fixed_put(GTK_FIXED(m_pFixed), widget, 0, 0);
  }
  Place();

  g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(m_pWindow, "destroy", G_CALLBACK(OnDestroy), this);
  g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect_after(m_pWindow, "draw", G_CALLBACK(OnDraw), this);
}

void CGtkDialogView::Place() {
  const DialogTemplate& t = m_Model.Template();
  // The shortening is in pixels of the standard 13-pixel dialog font.
  const GdkRectangle client = ToPixels(0, 0, t.cx, t.cy);
  gtk_widget_set_size_request(m_pFixed, client.width, client.height - m_Model.ShortenBy() * m_BaseY / 13);
  for (Binding* binding : m_Bindings) {
    const ControlTemplate& c = t.controls[binding->index];
    GdkRectangle r = ToPixels(c.x, c.y, c.cx, c.cy);
    if (c.kind == ControlKind::kDropDownList) r.height = ToPixels(c.x, c.y, c.cx, kDropDownHeight).height;
    gtk_widget_set_size_request(binding->widget, r.width, r.height);
    gtk_fixed_move(GTK_FIXED(m_pFixed), binding->widget, r.x, r.y);
  }
}

static int NaturalTextWidth(GtkWidget* widget) {
  // The width the widget asks for on its own, without the rectangle's size
  // that is set on it.
  int width = 0, height = 0;
  gtk_widget_get_size_request(widget, &width, &height);
  gtk_widget_set_size_request(widget, -1, -1);
  int natural = 0;
  gtk_widget_get_preferred_width(widget, nullptr, &natural);
  gtk_widget_set_size_request(widget, width, height);
  return natural;
}

void CGtkDialogView::FitTexts() {
  const std::vector<Control>& controls = m_Model.Controls();
  // Rectangles are rounded to whole pixels, so a stretch can come out a
  // pixel short; a second round settles it.
  for (int round = 0; round < 4; ++round) {
    double stretch = 1.0;
    for (Binding* binding : m_Bindings) {
      switch (controls[binding->index].kind) {
        case ControlKind::kGroupBox:
        case ControlKind::kCheckBox:
        case ControlKind::kPushButton:
        case ControlKind::kDefPushButton:
        case ControlKind::kStatic: break;
        default: continue;  // lists and trackbars have no text of their own to fit
      }
      const ControlTemplate& c = m_Model.Template().controls[binding->index];
      const int width = ToPixels(c.x, c.y, c.cx, c.cy).width;
      const int natural = NaturalTextWidth(binding->widget);
      if (width > 0 && natural > width) stretch = std::max(stretch, double(natural) / width);
    }
    if (stretch <= 1.0) return;
    m_StretchX = int(std::ceil(m_StretchX * stretch)) + 1;
    Place();
  }
}

void CGtkDialogView::Show() {
  if (m_bWindowGone) return;
  if (!m_pWindow) Build();
  Refresh();
  // Hidden widgets ask for no size, so texts are measured once the contents
  // are shown, and the window only after them: it is placed (centred) at the
  // size its texts stretched it to.
  gtk_widget_show_all(m_pFixed);
  FitTexts();
  gtk_widget_show(m_pWindow);
  if (m_OwnerWindow) {
    // A window id that names no window is simply not an owner.
    GdkWindow* owner = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), m_OwnerWindow);
    if (owner) {
      gdk_window_set_transient_for(gtk_widget_get_window(m_pWindow), owner);
      g_object_unref(owner);
    } else {
      g_Log.Printf("Owner window %lu does not exist; the dialog has no owner\n", m_OwnerWindow);
    }
  }
}

void CGtkDialogView::Refresh() {
  if (!m_pWindow) return;
  m_bSyncing = true;
  gtk_window_set_title(GTK_WINDOW(m_pWindow), m_Model.Caption().c_str());
  const std::vector<Control>& controls = m_Model.Controls();
  for (Binding* binding : m_Bindings) {
    const Control& c = controls[binding->index];
    const ControlTemplate& t = m_Model.Template().controls[binding->index];
    GtkWidget* w = binding->widget;
    gtk_widget_set_sensitive(w, c.enabled);
    switch (c.kind) {
      case ControlKind::kGroupBox:
        gtk_frame_set_label(GTK_FRAME(w), c.text.empty() ? nullptr : c.text.c_str());
        break;
      case ControlKind::kCheckBox:
        gtk_button_set_label(GTK_BUTTON(w), c.text.c_str());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.checked);
        break;
      case ControlKind::kPushButton:
      case ControlKind::kDefPushButton:
        gtk_button_set_label(GTK_BUTTON(w), c.text.c_str());
        break;
      case ControlKind::kStatic:
        gtk_label_set_text(GTK_LABEL(w), c.text.c_str());
        break;
      case ControlKind::kDropDownList: {
        std::vector<std::string> texts;
        for (const ListItem& item : c.items) texts.push_back(Displayable(item.text));
        if (texts != binding->shownItems) {
          gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(w));
          for (const std::string& text : texts) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), text.c_str());
          binding->shownItems = texts;
        }
        gtk_combo_box_set_active(GTK_COMBO_BOX(w), c.selection);
        break;
      }
      case ControlKind::kTrackbar: {
        gtk_range_set_range(GTK_RANGE(w), c.rangeMin, c.rangeMax > c.rangeMin ? c.rangeMax : c.rangeMin + 1);
        gtk_range_set_value(GTK_RANGE(w), c.position);
        if ((t.flags & kAutoTicksTop) && binding->shownItems.empty()) {
          for (int tick = c.rangeMin; tick <= c.rangeMax; ++tick)
            gtk_scale_add_mark(GTK_SCALE(w), tick, GTK_POS_TOP, nullptr);
          binding->shownItems.push_back("ticks");
        }
        break;
      }
      case ControlKind::kListView: {
        std::vector<std::string> texts;
        for (const ListItem& item : c.items) texts.push_back(Displayable(item.text));
        GtkTreeView* tree = GTK_TREE_VIEW(binding->inner);
        GtkListStore* store = GTK_LIST_STORE(gtk_tree_view_get_model(tree));
        if (texts != binding->shownItems) {
          gtk_list_store_clear(store);
          for (const std::string& text : texts) gtk_list_store_insert_with_values(store, nullptr, -1, 0, text.c_str(), -1);
          binding->shownItems = texts;
        }
        GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
        for (size_t row = 0; row < c.items.size(); ++row) {
          GtkTreePath* path = gtk_tree_path_new_from_indices(int(row), -1);
          if (c.items[row].selected)
            gtk_tree_selection_select_path(selection, path);
          else
            gtk_tree_selection_unselect_path(selection, path);
          gtk_tree_path_free(path);
        }
        break;
      }
    }
  }
  FitTexts();
  m_bSyncing = false;
}

void CGtkDialogView::OnUserEvent() {
  if (m_Model.Ended()) {
    if (m_pWindow) gtk_widget_hide(m_pWindow);
    return;
  }
  Refresh();
}

void CGtkDialogView::RunModal() {
  if (g_EndSignal) {
    // Asked to end before it showed: it ends unshown, as by its close box.
    m_Model.UserClose();
    return;
  }
  CXErrorsHeld held;
  Show();
  while (!m_Model.Ended()) {
    if (g_EndSignal || m_bWindowGone) {
      m_Model.UserClose();
      // A model that would stay open has no window or no time left.
      break;
    }
    gtk_main_iteration();
  }
  if (m_pWindow) gtk_widget_hide(m_pWindow);
  // Let the hidden window leave the screen before a parent is drawn again.
  while (gtk_events_pending()) gtk_main_iteration();
  if (const int error = held.End())
    g_Log.Printf("The dialog \"%s\" met X errors (the last with code %d), which were ignored\n",
                 m_Model.Caption().c_str(), error);
}

void CGtkDialogView::Settle() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int quiet = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (gtk_events_pending()) {
      gtk_main_iteration_do(FALSE);
      quiet = 0;
      continue;
    }
    gdk_display_sync(gdk_display_get_default());
    // Drawn, and several turns in a row without work: the frame is complete.
    if (m_bDrawn && ++quiet > 5) return;
    g_usleep(5000);
  }
}

GdkPixbuf* CGtkDialogView::Capture() {
  if (!m_pWindow || !gtk_widget_get_realized(m_pWindow)) return nullptr;
  // Drawn into a picture of its own rather than read off the screen, where
  // other windows may lie over it.
  const int width = gtk_widget_get_allocated_width(m_pWindow), height = gtk_widget_get_allocated_height(m_pWindow);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(m_pWindow, cr);
  cairo_destroy(cr);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
  cairo_surface_destroy(surface);
  return pixbuf;
}

void CGtkDialogView::OnToggled(GtkToggleButton* button, Binding* binding) {
  CGtkDialogView* view = binding->view;
  if (view->m_bSyncing) return;
  view->m_Model.UserClick(view->m_Model.Controls()[binding->index].id);
  view->OnUserEvent();
}

void CGtkDialogView::OnClicked(GtkButton*, Binding* binding) {
  CGtkDialogView* view = binding->view;
  if (view->m_bSyncing) return;
  view->m_Model.UserClick(view->m_Model.Controls()[binding->index].id);
  view->OnUserEvent();
}

void CGtkDialogView::OnComboChanged(GtkComboBox* combo, Binding* binding) {
  CGtkDialogView* view = binding->view;
  if (view->m_bSyncing) return;
  view->m_Model.UserSelect(view->m_Model.Controls()[binding->index].id, gtk_combo_box_get_active(combo));
  view->OnUserEvent();
}

void CGtkDialogView::OnScaleChanged(GtkRange* range, Binding* binding) {
  CGtkDialogView* view = binding->view;
  if (view->m_bSyncing) return;
  view->m_Model.UserScroll(view->m_Model.Controls()[binding->index].id, int(std::lround(gtk_range_get_value(range))));
  view->OnUserEvent();
}

void CGtkDialogView::OnRowsChanged(GtkTreeSelection* selection, Binding* binding) {
  CGtkDialogView* view = binding->view;
  if (view->m_bSyncing) return;
  std::vector<int> rows;
  GList* paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList* p = paths; p; p = p->next) rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(p->data))[0]);
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  view->m_Model.UserSelectRows(view->m_Model.Controls()[binding->index].id, rows);
  // The selection is the person's own: nothing to show again.
}

gboolean CGtkDialogView::OnDelete(GtkWidget*, GdkEvent*, CGtkDialogView* view) {
  view->m_Model.UserClose();
  view->OnUserEvent();
  return TRUE;  // the view hides the window itself
}

gboolean CGtkDialogView::OnKey(GtkWidget* window, GdkEventKey* event, CGtkDialogView* view) {
  CDialogModel& model = view->m_Model;
  if (event->keyval == GDK_KEY_Escape) {
    if (model.HasItem(kIdCancel))
      model.UserClick(kIdCancel);
    else
      model.UserClose();
    view->OnUserEvent();
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    // As in a desktop dialog, Enter presses the default button unless a push
    // button has the focus (it presses that one) or an open list takes it.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus)) return FALSE;
    if (focus && GTK_IS_TREE_VIEW(focus)) return FALSE;
    const DialogTemplate& t = model.Template();
    for (size_t i = 0; i < t.controlCount; ++i)
      if (t.controls[i].kind == ControlKind::kDefPushButton) {
        model.UserClick(t.controls[i].id);
        view->OnUserEvent();
        return TRUE;
      }
  }
  return FALSE;
}

gboolean CGtkDialogView::OnDraw(GtkWidget*, cairo_t*, CGtkDialogView* view) {
  view->m_bDrawn = true;
  return FALSE;
}

void CGtkDialogView::OnDestroy(GtkWidget*, CGtkDialogView* view) {
  // GTK destroys a window whose X window another program destroyed; its
  // widgets go with it, and no signal of theirs reaches the model any more.
  g_Log.Printf("The window of \"%s\" was destroyed by another program; the dialog ends as its close box would end it\n",
               view->m_Model.Caption().c_str());
  view->m_bWindowGone = true;
  view->m_bSyncing = true;
  view->m_pWindow = nullptr;
  view->m_pFixed = nullptr;
  for (Binding* binding : view->m_Bindings) binding->widget = binding->inner = nullptr;
}

struct CTerminationClosesWindows::Watch {
  int signal;
  guint source;
  struct sigaction before;
};

namespace {
// What a signal to end does, in the log. The dialogs it closes store nothing.
// One that comes while OK's save is under way is taken only after the save
// has run to its end and the dialog has ended: none is left open to close.
void LogTheEnd(int signal) {
  std::string open;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    // Lists' pop-ups and tooltips are no dialogs.
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(window)))
      continue;
    const char* title = gtk_window_get_title(window);
    open += std::string(open.empty() ? "\"" : ", \"") + (title ? title : "") + "\"";
  }
  g_list_free(windows);
  if (open.empty())
    g_Log.Printf("Signal %d came after the dialogs had ended: nothing is left to close, and what they stored stays\n",
                 signal);
  else
    g_Log.Printf("Signal %d: every open dialog (%s) is closed as its close box would close it and stores nothing\n",
                 signal, open.c_str());
}

// Runs in GTK's loop, whichever dialog's it is. The dialogs' modal runs end
// their models when they next turn (the innermost first, as each returns to
// the one below it); a message box or file chooser runs a loop of its own,
// which is answered here. Closing the windows instead would not do: GTK
// drops a close aimed at a dialog under another's modal grab.
gboolean EndEveryDialog(gpointer signal) {
  if (!g_EndSignal) LogTheEnd(GPOINTER_TO_INT(signal));
  g_EndSignal = GPOINTER_TO_INT(signal);
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}
}  // namespace

CTerminationClosesWindows::CTerminationClosesWindows() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    Watch watch{signal, 0, {}};
    sigaction(signal, nullptr, &watch.before);
    watch.source = g_unix_signal_add(signal, EndEveryDialog, GINT_TO_POINTER(signal));
    m_Watches.push_back(watch);
  }
  // One that the window layer took before these watches (it takes them from
  // the start of main on) counts as theirs.
  if (const int signal = win32::EndRequestSignal()) EndEveryDialog(GINT_TO_POINTER(signal));
}

CTerminationClosesWindows::~CTerminationClosesWindows() {
  // GLib leaves the default action behind when its last watch of a signal
  // goes; the handler from before is put back over it.
  for (const Watch& watch : m_Watches) {
    g_source_remove(watch.source);
    sigaction(watch.signal, &watch.before, nullptr);
  }
  g_EndSignal = 0;
}

GtkFileFilter* NewGtkFileFilter(const FileFilter& filter) {
  GtkFileFilter* gtkFilter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtkFilter, filter.description.c_str());
  // GTK calls a rule only when it has every field the rule asks for: the
  // path where there is one, else the name shown.
  gtk_file_filter_add_custom(gtkFilter, GTK_FILE_FILTER_FILENAME, NameOnDiskMatches, new std::string(filter.patterns),
                             DeletePatterns);
  gtk_file_filter_add_custom(gtkFilter, GTK_FILE_FILTER_DISPLAY_NAME, ShownNameMatches,
                             new std::string(filter.patterns), DeletePatterns);
  return gtkFilter;
}

namespace {
// A dialog of GTK's own (the file chooser, a message box) run as the view
// runs the dialogs' windows: X errors met on a window that another program
// destroyed are held, and that destruction ends the dialog as its close box
// would. The dialog is let go once, here, and a reference keeps it readable
// until then: GTK's modal run frees a dialog that was destroyed during it.
//
// GTK would destroy such a dialog itself, once GDK has taken the window for
// gone, and the dialog's parts that animate then find no frame clock to stop
// (GTK criticals). So the X server's word that the window is gone is taken
// before GDK sees it, and the dialog is destroyed the ordinary way.
class CToolkitDialog {
 public:
  CToolkitDialog(GtkWidget* dialog, const std::string& what) : m_pDialog(dialog), m_What(what) {
    g_object_ref(m_pDialog);
    m_DestroyWatch = g_signal_connect(m_pDialog, "destroy", G_CALLBACK(OnDestroy), this);
    gdk_window_add_filter(nullptr, OnXEvent, this);
  }
  ~CToolkitDialog() {
    gdk_window_remove_filter(nullptr, OnXEvent, this);
    if (m_EndSource) g_source_remove(m_EndSource);
    if (!m_bDestroyed) {
      g_signal_handler_disconnect(m_pDialog, m_DestroyWatch);
      gtk_widget_destroy(m_pDialog);
    }
    g_object_unref(m_pDialog);
    if (const int error = m_Held.End())
      g_Log.Printf("The dialog \"%s\" met X errors (the last with code %d), which were ignored\n", m_What.c_str(),
                   error);
  }
  CToolkitDialog(const CToolkitDialog&) = delete;
  CToolkitDialog& operator=(const CToolkitDialog&) = delete;

  // The response; GTK_RESPONSE_DELETE_EVENT (its close box's) when another
  // program destroyed the window.
  int Run() {
    const int response = gtk_dialog_run(GTK_DIALOG(m_pDialog));
    return m_bGone ? int(GTK_RESPONSE_DELETE_EVENT) : response;
  }

 private:
  static GdkFilterReturn OnXEvent(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    CToolkitDialog* dialog = static_cast<CToolkitDialog*>(self);
    const XEvent* event = static_cast<const XEvent*>(xevent);
    if (event->type != DestroyNotify || dialog->m_bGone || dialog->m_bDestroyed ||
        !gtk_widget_get_realized(dialog->m_pDialog))
      return GDK_FILTER_CONTINUE;
    GdkWindow* window = gtk_widget_get_window(dialog->m_pDialog);
    if (!GDK_IS_X11_WINDOW(window) || event->xdestroywindow.window != gdk_x11_window_get_xid(window))
      return GDK_FILTER_CONTINUE;
    g_Log.Printf("The window of \"%s\" was destroyed by another program; the dialog ends as its close box would end it\n",
                 dialog->m_What.c_str());
    dialog->m_bGone = true;
    // Not inside GDK's reading of the event: at the loop's next turn, before
    // anything is drawn.
    dialog->m_EndSource = g_idle_add_full(G_PRIORITY_HIGH, EndGoneDialog, dialog, nullptr);
    return GDK_FILTER_REMOVE;
  }

  static gboolean EndGoneDialog(gpointer self) {
    CToolkitDialog* dialog = static_cast<CToolkitDialog*>(self);
    dialog->m_EndSource = 0;
    gtk_widget_destroy(dialog->m_pDialog);
    return G_SOURCE_REMOVE;
  }

  static void OnDestroy(GtkWidget*, CToolkitDialog* dialog) {
    // GTK's own destruction, should the window's end reach it some other way.
    if (!dialog->m_bGone)
      g_Log.Printf("The window of \"%s\" was destroyed; the dialog ends as its close box would end it\n",
                   dialog->m_What.c_str());
    dialog->m_bGone = true;
    dialog->m_bDestroyed = true;
  }

  CXErrorsHeld m_Held;  // first in, last out: the dialog's own requests are all inside
  GtkWidget* m_pDialog;
  std::string m_What;
  gulong m_DestroyWatch = 0;
  guint m_EndSource = 0;
  bool m_bGone = false;       // destroyed by another program (or by GTK for a reason of its own)
  bool m_bDestroyed = false;  // the widget is destroyed
};

// The work area of the monitor the box will show on: its parent's, else the
// primary one.
GdkRectangle WorkAreaFor(GtkWindow* parent) {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* window = parent ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor = window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 1024, 768};  // the smallest desktop the dialogs are made for
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// A message box's text breaks between any two characters where words do not
// fit: a file name holds no blank to break at, and unbroken it would widen
// the box past the screen. No hyphen is put in where a word is broken: it
// would read as a part of the name.
void BreakAnywhere(GtkWidget* label) {
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  pango_attr_list_unref(attributes);
}

// Below the box's message, its details (a line each) in a scrolled area no
// larger than the work area leaves room for: left-aligned, set apart, and
// selectable, so that a person can tell the names apart, read each whole and
// copy it.
void AddDetails(GtkMessageDialog* box, const std::string& details, const GdkRectangle& workArea) {
  GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  // Off the frame's line.
  gtk_container_set_border_width(GTK_CONTAINER(lines), 4);
  for (size_t start = 0; start < details.size();) {
    size_t end = details.find('\n', start);
    if (end == std::string::npos) end = details.size();
    if (end > start) {
      GtkWidget* label = gtk_label_new(details.substr(start, end - start).c_str());
      BreakAnywhere(label);
      gtk_label_set_selectable(GTK_LABEL(label), TRUE);
      gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
      // Lines of a length that reads well; the work area bounds them too.
      gtk_label_set_max_width_chars(GTK_LABEL(label), 72);
      gtk_box_pack_start(GTK_BOX(lines), label, FALSE, FALSE, 0);
    }
    start = end + 1;
  }
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  // A scroll bar that shows only under the pointer would hide that there
  // are more names.
  gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled), FALSE);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  // The rest of the screen holds the message, the button and the frame.
  gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(scrolled), workArea.width * 3 / 4);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), workArea.height / 2);
  gtk_container_add(GTK_CONTAINER(scrolled), lines);
  gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(box)), scrolled, TRUE, TRUE, 0);
  gtk_widget_show_all(scrolled);
}
}  // namespace

std::optional<std::vector<std::string>> ChooseFilesWithGtk(GtkWindow* parent, const std::vector<FileFilter>& filters) {
  if (g_EndSignal) return std::nullopt;
  GtkWidget* widget = gtk_file_chooser_dialog_new("Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  CToolkitDialog dialog(widget, "Open");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
  gtk_file_chooser_set_select_multiple(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const FileFilter& filter : filters) gtk_file_chooser_add_filter(chooser, NewGtkFileFilter(filter));
  std::optional<std::vector<std::string>> chosen;
  if (dialog.Run() == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* n = names; n; n = n->next) chosen->push_back(static_cast<char*>(n->data));
    g_slist_free_full(names, g_free);
  }
  return chosen;
}

void ShowErrorWithGtk(GtkWindow* parent, const std::string& text, const std::string& caption) {
  if (g_EndSignal) {
    g_Log.Printf("%s: %s (not shown: the program ends)\n", caption.c_str(), text.c_str());
    return;
  }
  const size_t blank = text.find("\n\n");
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          text.substr(0, blank).c_str());
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  const bool details = blank != std::string::npos;
  GList* labels = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))));
  for (GList* item = labels; item; item = item->next) {
    if (!GTK_IS_LABEL(item->data)) continue;
    GtkWidget* label = GTK_WIDGET(item->data);
    BreakAnywhere(label);
    // GTK centres a message; over a list of names it starts where they do.
    if (details) {
      gtk_widget_set_halign(label, GTK_ALIGN_FILL);
      gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    }
  }
  g_list_free(labels);
  if (details) AddDetails(GTK_MESSAGE_DIALOG(box), text.substr(blank + 2), WorkAreaFor(parent));
  // The button has the focus, as in every box: Enter answers it.
  if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_OK)) gtk_widget_grab_focus(ok);
  CToolkitDialog(box, caption).Run();
}

}  // namespace frontend
