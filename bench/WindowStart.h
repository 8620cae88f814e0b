#pragma once
// What the start-up benchmarks share: the X server's view of a program's
// window (its process, how many colours it shows) and a home of its own for
// each started program (settings, caches, data, message log), its ending,
// the median of the times and the load average.

#include <QDir>
#include <QString>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace orv::bench {

inline xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

// The process id the window's client stored on it; 0 when none.
inline uint32_t WindowPid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pidAtom) {
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  uint32_t pid = 0;
  if (r && xcb_get_property_value_length(r) >= 4) std::memcpy(&pid, xcb_get_property_value(r), 4);
  std::free(r);
  return pid;
}

// The window of process `pid` that a map of `mapped` shows: `mapped` itself,
// or, under a window manager that puts each program's window into a frame of
// its own, the program's window inside that frame. XCB_WINDOW_NONE when the
// map belongs to another process.
inline xcb_window_t ProcessWindowShown(xcb_connection_t* c, xcb_window_t mapped, uint32_t pid, xcb_atom_t pidAtom) {
  if (WindowPid(c, mapped, pidAtom) == pid) return mapped;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, mapped), nullptr);
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  xcb_window_t found = XCB_WINDOW_NONE;
  for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i)
    if (WindowPid(c, children[i], pidAtom) == pid) found = children[i];
  std::free(tree);
  return found;
}

// How many distinct colours a grid of the window's pixels shows; 0 when the
// window cannot be read. Only the part on the screen is read (the server
// refuses to read past the screen's edge).
inline size_t Colours(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  if (!g) return 0;
  int width = g->width, height = g->height;
  const xcb_window_t root = g->root;
  std::free(g);
  xcb_get_geometry_reply_t* screen = xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr);
  xcb_translate_coordinates_reply_t* at =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
  if (screen && at) {
    width = std::min(width, int(screen->width) - at->dst_x);
    height = std::min(height, int(screen->height) - at->dst_y);
  }
  std::free(screen);
  std::free(at);
  if (width <= 0 || height <= 0) return 0;
  xcb_get_image_reply_t* img = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(width), uint16_t(height), ~0u), nullptr);
  if (!img) return 0;
  const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
  const size_t count = size_t(xcb_get_image_data_length(img)) / 4;
  std::set<uint32_t> seen;
  for (size_t i = 0; i < count && seen.size() < 8; i += 97) seen.insert(data[i] & 0xFFFFFF);
  std::free(img);
  return seen.size();
}

struct Home {
  QString root;
  std::vector<std::string> env;
};

inline Home MakeHome(const QString& root) {
  Home h{root, {}};
  for (const char* sub : {"home", "cache", "config", "data"}) QDir().mkpath(root + "/" + sub);
  for (char** e = environ; *e; ++e) {
    const std::string s(*e);
    if (s.rfind("HOME=", 0) == 0 || s.rfind("XDG_CACHE_HOME=", 0) == 0 || s.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        s.rfind("XDG_DATA_HOME=", 0) == 0 || s.rfind("GST_REGISTRY", 0) == 0 || s.rfind("ORV_MESSAGE_LOG=", 0) == 0)
      continue;
    h.env.push_back(s);
  }
  h.env.push_back("HOME=" + (root + "/home").toStdString());
  h.env.push_back("XDG_CACHE_HOME=" + (root + "/cache").toStdString());
  h.env.push_back("XDG_CONFIG_HOME=" + (root + "/config").toStdString());
  h.env.push_back("XDG_DATA_HOME=" + (root + "/data").toStdString());
  h.env.push_back("ORV_MESSAGE_LOG=" + (root + "/messages.txt").toStdString());
  return h;
}

// Asks the started program to end (SIGTERM), waits up to `waitMs` for it,
// then kills it.
inline void EndChild(pid_t pid, int waitMs) {
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < waitMs / 10 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

inline double MedianOf(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The system's load averages over 1, 5 and 15 minutes, as printed beside
// the times; "?" when they cannot be had.
inline QString LoadAverage() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) != 3) return QStringLiteral("?");
  return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

}  // namespace orv::bench
