#include "platform/files/held_object_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/object_stamp.h"

namespace bw {
namespace {

constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kSelfEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

// Whether `path` is `named` or lies below it.
bool path_through(std::string_view path, std::string_view named) {
  return path.starts_with(named) && (path.size() == named.size() || path[named.size()] == '/');
}

}  // namespace

std::string_view folder_of_plain_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

bool is_plain_absolute_path(std::string_view path) {
  if (path == "/") return true;
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = end + 1;
  }
  return true;
}

bool HeldObjectWatch::start(std::span<const HeldObject> objects) {
  stop();
  std::vector<Watched> watched(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    struct stat held {};
    if (objects[i].fd < 0 || ::fstat(objects[i].fd, &held) != 0) return false;
    watched[i].folder = S_ISDIR(held.st_mode);
  }
  for (const HeldObject& object : objects) {
    if (!is_plain_absolute_path(object.path)) return false;
    if (object.path == "/") continue;
    const std::string_view folder = folder_of_plain_path(object.path);
    bool held = false;
    for (std::size_t j = 0; j < objects.size() && !held; ++j) held = watched[j].folder && objects[j].path == folder;
    if (!held) return false;
  }
  UniqueFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!events.valid()) return false;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // A folder's entries name the paths below it and, with its contents,
    // move its times; a file's writes move its size and times.
    std::uint32_t mask = kSelfEvents;
    if (watched[i].folder) mask |= kEntryEvents;
    if (!watched[i].folder && objects[i].contents) mask |= IN_MODIFY;
    // Through the descriptor's own link, so the object held is the one
    // watched whatever its path names now; an object held twice keeps the
    // events of both.
    const std::string own = "/proc/self/fd/" + std::to_string(objects[i].fd);
    watched[i].watch = ::inotify_add_watch(events.get(), own.c_str(), mask | IN_MASK_ADD);
    if (watched[i].watch < 0) return false;
  }
  events_ = std::move(events);
  watched_ = std::move(watched);
  return true;
}

void HeldObjectWatch::stop() {
  events_.reset();
  watched_.clear();
}

bool HeldObjectWatch::matters(std::span<const HeldObject> objects, int watch, std::uint32_t mask,
                              std::string_view name) const {
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    if (watched_[i].watch != watch) continue;
    if (name.empty()) {
      if ((mask & kSelfEvents) != 0) return true;
      if ((mask & IN_MODIFY) != 0 && objects[i].contents) return true;
      continue;
    }
    // An entry of a folder: its own times move, and any held path through
    // that name may now name something else.
    if (objects[i].contents && (mask & kEntryEvents) != 0) return true;
    const std::string_view folder = objects[i].path;
    std::string entry = folder == "/" ? std::string() : std::string(folder);
    entry += '/';
    entry += name;
    for (const HeldObject& object : objects) {
      if (path_through(object.path, entry)) return true;
    }
  }
  return false;
}

bool HeldObjectWatch::moved(std::span<const HeldObject> objects) {
  if (!active() || objects.size() != watched_.size()) return true;
  bool moved = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(events_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return moved;
    if (got <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event{};
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT)) != 0) {
        stop();
        return true;
      }
      const std::string_view named =
          event.len == 0 ? std::string_view() : std::string_view(name, ::strnlen(name, event.len));
      if (!moved && matters(objects, event.wd, event.mask, named)) moved = true;
    }
  }
  // The queue could not be read: nothing is known.
  stop();
  return true;
}

}  // namespace bw
