// A GTK 3 window that shows a dialog model as a desktop dialog: every control
// of its template placed by its dialog-unit rectangle (scaled by the dialog
// font's average character width and height, as dialog units are), its
// state shown after every event, and a person's input passed to the model
// through the same calls a test makes. Translations run longer than the
// English texts the templates were drawn for: when a text needs more width
// than its rectangle, the whole dialog is stretched sideways until every text
// fits, so the template's arrangement holds in every language. A drop-down
// list keeps its box and ends a longer entry in "..." (its open list and
// tooltip show it whole), and the window is the template's size: nothing
// reaches past its frame.
//
// Does: group boxes, check boxes, push buttons (Enter presses the default
//   one unless a push button has the focus, Escape the Cancel one), labels, drop-down lists, trackbars with
//   ticks, a multi-select list without header; modal runs nested inside
//   another dialog's; ownership by a foreign X window; screenshots; a window
//   that another program destroys ends its dialog as its close box would.
// Does not: resize (the dialogs have a fixed frame), keyboard mnemonics, tab
//   order beyond GTK's own, or the dialogs' icon.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frontend/DialogModel.h"
#include "frontend/PlaylistDialog.h"

namespace frontend {

// Initialises GTK once per process; false when no display answers.
bool InitGtk();

class CGtkDialogView {
 public:
  // parent: a dialog of this process that owns this one; ownerWindow: an X
  // window of another program that owns it (0 for none).
  CGtkDialogView(CDialogModel& model, GtkWindow* parent = nullptr, unsigned long ownerWindow = 0);
  ~CGtkDialogView();
  CGtkDialogView(const CGtkDialogView&) = delete;
  CGtkDialogView& operator=(const CGtkDialogView&) = delete;

  // Builds and shows the window; the model must be initialised. A window
  // another program destroyed is not built again.
  void Show();
  // Shows the model's state in the widgets.
  void Refresh();
  // Runs the window until the model ends, then hides it. A request to end
  // the process (CTerminationClosesWindows) or the window's destruction by
  // another program ends the model as the window's close box does.
  void RunModal();
  // Handles pending events until the window has been drawn and nothing is
  // left to do (at most about two seconds).
  void Settle();
  // The window's picture as it is on the screen; null before it is shown.
  // The caller unrefs it.
  GdkPixbuf* Capture();

  GtkWindow* Window() const { return GTK_WINDOW(m_pWindow); }
  GtkWidget* Widget(int id) const;
  // The widget of the template's control at that index (those without an id
  // too); null past the end or before the window is built.
  GtkWidget* ControlWidget(size_t index) const;
  // Pixel rectangle of a dialog-unit rectangle in this window.
  GdkRectangle ToPixels(int x, int y, int cx, int cy) const;

 private:
  struct Binding;
  void Build();
  // Moves and sizes every widget to its rectangle at the current stretch.
  void Place();
  // Stretches the dialog sideways when a text outgrows its rectangle.
  void FitTexts();
  void OnUserEvent();

  static void OnToggled(GtkToggleButton* button, Binding* binding);
  static void OnClicked(GtkButton* button, Binding* binding);
  static void OnComboChanged(GtkComboBox* combo, Binding* binding);
  static void OnScaleChanged(GtkRange* range, Binding* binding);
  static void OnRowsChanged(GtkTreeSelection* selection, Binding* binding);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, CGtkDialogView* view);
  static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, CGtkDialogView* view);
  static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, CGtkDialogView* view);
  static void OnDestroy(GtkWidget* widget, CGtkDialogView* view);

  CDialogModel& m_Model;
  GtkWindow* m_pParent;
  unsigned long m_OwnerWindow;
  GtkWidget* m_pWindow = nullptr;
  GtkWidget* m_pFixed = nullptr;
  std::vector<Binding*> m_Bindings;  // one per control, template order
  int m_BaseX = 6, m_BaseY = 13;     // dialog font's average width and height
  int m_StretchX = 1000;             // horizontal scale of the template, in thousandths; only grows
  bool m_bSyncing = false;
  bool m_bDrawn = false;
  bool m_bWindowGone = false;  // destroyed by another program
};

// While one lives, SIGINT, SIGTERM and SIGHUP end every dialog of this
// process as its close box would, so that each ends as Cancel ends it and
// stores nothing, whatever is open over it: a message box or file chooser
// answers as closed, each modal run ends its model in turn, from the
// innermost out, and none is shown after. Without it they would go to the
// window layer's handler, whose loop does not run while GTK's does, and the
// dialogs would stay up. Before the first signal nothing changes; the
// handlers from before come back when it goes.
class CTerminationClosesWindows {
 public:
  CTerminationClosesWindows();
  ~CTerminationClosesWindows();
  CTerminationClosesWindows(const CTerminationClosesWindows&) = delete;
  CTerminationClosesWindows& operator=(const CTerminationClosesWindows&) = delete;

 private:
  struct Watch;
  std::vector<Watch> m_Watches;
};

// The dialogs' own services over GTK: the open-file dialog with the
// playlist filters, and an error box. Once a signal asked the process to end
// (CTerminationClosesWindows), neither is shown: the chooser answers with no
// files, the box's text goes to the log. Either one whose window another
// program destroys ends as its close box would (the chooser answers with no
// files), as the dialogs' windows do. The box's text breaks anywhere a line
// is too long to break between words (a long file name); what follows its
// first blank line (the names a refusal lists) is shown below the message in
// a scrolled area, so that the box stays within the work area of its
// monitor whatever the text's length.
std::optional<std::vector<std::string>> ChooseFilesWithGtk(GtkWindow* parent, const std::vector<FileFilter>& filters);
// One of its filters, which owns a copy of the patterns; a floating
// reference, as gtk_file_filter_new gives.
GtkFileFilter* NewGtkFileFilter(const FileFilter& filter);
void ShowErrorWithGtk(GtkWindow* parent, const std::string& text, const std::string& caption);

}  // namespace frontend
