// Counts the finished writes of one file in a folder, through inotify.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <string>

// Counts the finished writes of one file in a folder (written in place or renamed into place).
class FileWrites {
 public:
  FileWrites(const std::string &dir, const std::string &name) : name_(name) {
    fd_ = inotify_init1(IN_NONBLOCK);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  ~FileWrites() {
    if (fd_ >= 0) close(fd_);
  }
  FileWrites(const FileWrites &) = delete;
  FileWrites &operator=(const FileWrites &) = delete;
  bool ok() const { return fd_ >= 0; }
  // The writes seen so far.
  int count() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char *p = buf; p < buf + n;) {
        auto *e = reinterpret_cast<inotify_event *>(p);
        if (e->len && name_ == e->name) seen_++;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return seen_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int seen_ = 0;
};
