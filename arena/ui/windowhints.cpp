/*
 * Replaces a window's _MOTIF_WM_HINTS property over Qt's own X connection; on another platform, or
 * in a build without xcb support, the call does nothing.
 */
#include "windowhints.h"

#include <QGuiApplication>
#include <QWidget>

#if defined(KV_HAVE_XCB) && QT_CONFIG(xcb)
#define KV_SET_MOTIF_HINTS 1
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#endif

namespace kv {

void NoTitleButtons(QWidget* window) {
#ifdef KV_SET_MOTIF_HINTS
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();

  constexpr char name[] = "_MOTIF_WM_HINTS";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  // A failed request gives no reply; otherwise the reply is malloc memory, released by the free at
  // the end.
  if (!atom) return;

  // flags (functions and decorations given), functions (move only),
  // decorations (border and title), input mode, status.
  enum : uint32_t { HintFunctions = 1, HintDecorations = 2, FuncMove = 4, DecorBorder = 2, DecorTitle = 8 };
  const uint32_t hints[5] = {HintFunctions | HintDecorations, FuncMove, DecorBorder | DecorTitle, 0, 0};
  // Sent as five 32-bit items, with the atom serving as both property and type.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom->atom,
                      atom->atom, 32, 5, hints);
  // xcb buffers requests; the flush sends this one now.
  xcb_flush(connection);
  std::free(atom);
#else
  (void)window;
#endif
}

}  // namespace kv
