// A folder tree on disk for one test, removed afterwards.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace velm::testing {

// Makes a uniquely named folder under the system's temporary folder and fills it through paths
// relative to that root. The destructor removes the whole tree, so the object must outlive every
// use of its paths. An overlay mount keeps its layers and mount point inside such a tree; declared
// after it, the mount is destroyed first and detached before the tree is removed.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velm-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern + "/";
  }
  ~TempTree() {
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The root, absolute, ending in "/".
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + relative; }

  // Writes a file, making its folders.
  std::string File(const std::string& relative, const std::string& bytes) {
    std::string p = Path(relative);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string Folder(const std::string& relative) {
    std::filesystem::create_directories(Path(relative));
    return Path(relative) + "/";
  }
  void Link(const std::string& target, const std::string& relative) {
    // The target is stored as given: Link("f1", "big/link") leads to big/f1, not to f1 under the
    // root.
    std::filesystem::create_symlink(target, Path(relative));
  }
  void HardLink(const std::string& existing, const std::string& relative) {
    std::filesystem::create_hard_link(Path(existing), Path(relative));
  }
  std::string Fifo(const std::string& relative) {
    std::string p = Path(relative);
    ::mkfifo(p.c_str(), 0600);
    return p;
  }
  bool Exists(const std::string& relative) const {
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(Path(relative)));
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string root_;
};

// An overlay mount for the length of a test; unmounted however it ends.
class OverlayMount {
 public:
  OverlayMount(TempTree& t, const std::string& lower, const std::string& at) : at_(t.Path(at)) {
    std::string upper = t.Folder("ovl-upper"), work = t.Folder("ovl-work");
    t.Folder(at);
    std::string options = "lowerdir=" + t.Path(lower) + ",upperdir=" + upper + ",workdir=" + work;
    // A refused mount does not throw; mounted() tells the test.
    mounted_ = ::mount("overlay", at_.c_str(), "overlay", 0, options.c_str()) == 0;
  }
  ~OverlayMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  OverlayMount(const OverlayMount&) = delete;
  OverlayMount& operator=(const OverlayMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

}  // namespace velm::testing
