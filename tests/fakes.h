// Test doubles: an in-memory file system and a scripted host.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/check_engine.h"
#include "engine/host.h"
#include "engine/platform.h"

namespace velm::testing {

// Files by path. Folders are not modelled: the walks are tested on disk.
class FakePlatform final : public Platform {
 public:
  struct File {
    std::string bytes;
    FileIdentity identity;
    std::int64_t mtimeNs = 1;
    bool openFails = false;
    bool readFails = false;
  };

  File& Put(const std::string& path, std::string bytes, std::uint64_t inode = 0) {
    std::lock_guard lock(mutex_);
    File f;
    f.bytes = std::move(bytes);
    f.identity = {1, inode != 0 ? inode : nextInode_++};
    return files_[path] = f;
  }
  File& At(const std::string& path) { return files_.at(path); }
  bool Exists(const std::string& path) const { return files_.count(path) != 0; }
  FileStatus StatusOf(const std::string& path) const {
    const File& f = files_.at(path);
    return {f.bytes.size(), f.identity, f.mtimeNs};
  }
  std::vector<std::string> removed;          // in the order removed
  std::map<std::string, std::string> written;  // ReplaceFile results
  std::function<bool(const std::string&)> removeFails;
  std::atomic<std::uint64_t> bytesRead{0};
  std::function<void(const std::string&)> afterRemove;  // runs once
  std::atomic<int> readDelayMicros{0};  // a slow disk

  bool ListFolder(const std::string&, std::vector<FolderEntry>&) override { return false; }

  std::optional<FileStatus> StatFile(const std::string& path) override {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return FileStatus{it->second.bytes.size(), it->second.identity, it->second.mtimeNs};
  }

  std::unique_ptr<FileReader> OpenForReading(const std::string& path) override {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end() || it->second.openFails) return nullptr;
    return std::make_unique<Reader>(it->second, bytesRead, readDelayMicros);
  }

  bool RemoveFile(const std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      if (removeFails && removeFails(path)) return false;
      if (files_.erase(path) == 0) return false;
      removed.push_back(path);
    }
    if (afterRemove) std::exchange(afterRemove, nullptr)(path);
    return true;
  }

  WriteOutcome ReplaceFile(const std::string& path, const std::string& bytes) override {
    if (path.empty() || path.find("/missing/") != std::string::npos) return WriteOutcome::kCannotCreate;
    written[path] = bytes;
    return WriteOutcome::kWritten;
  }

  std::optional<std::string> ReadWholeFile(const std::string& path) override {
    auto it = files_.find(path);
    if (it == files_.end() || it->second.openFails) return std::nullopt;
    return it->second.bytes;
  }

 private:
  class Reader final : public FileReader {
   public:
    Reader(const File& f, std::atomic<std::uint64_t>& counter, std::atomic<int>& delay)
        : file_(f), counter_(counter), delay_(delay) {}
    std::optional<FileStatus> Status() override {
      return FileStatus{file_.bytes.size(), file_.identity, file_.mtimeNs};
    }
    std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
      if (file_.readFails) return std::nullopt;
      if (delay_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_.load()));
      if (offset >= file_.bytes.size()) return 0;
      std::size_t n = std::min<std::size_t>(buffer.size(), file_.bytes.size() - offset);
      std::memcpy(buffer.data(), file_.bytes.data() + offset, n);
      counter_ += n;
      return n;
    }

   private:
    File file_;  // a snapshot, as an open file keeps its bytes here
    std::atomic<std::uint64_t>& counter_;
    std::atomic<int>& delay_;
  };

  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::uint64_t nextInode_ = 1000;
};

// Records what the engine shows; the stop button is pressed at a chosen poll.
class FakeHost final : public Host {
 public:
  std::vector<std::string> captions;
  std::vector<std::pair<std::string, std::string>> messages;  // text, title
  int polls = 0;
  int stopAtPoll = -1;  // ProcessMessages call (1-based) that presses stop
  bool dialogAnswers = true;
  std::string dialogFolder = "/s/";
  std::string dialogTitle;
  bool deleteOption = false;
  std::vector<bool> deleteAnswers;  // answered first, in order, before deleteOption
  bool terminated = false;
  std::function<void(int poll)> onPoll;
  CheckEngine* engine = nullptr;

  std::string LastCaption() const { return captions.empty() ? std::string() : captions.back(); }
  void SetCaption(const std::string& text) override { captions.push_back(text); }
  void ProcessMessages() override {
    ++polls;
    if (onPoll) onPoll(polls);
    if (polls == stopAtPoll && engine) engine->StopRequested = true;
  }
  bool ExecuteOpenDialog(const std::string& title, std::string& fileName) override {
    dialogTitle = title;
    if (!dialogAnswers) return false;
    fileName = dialogFolder + fileName;
    return true;
  }
  bool DeleteOptionChecked() override {
    if (deleteAnswers.empty()) return deleteOption;
    bool answer = deleteAnswers.front();
    deleteAnswers.erase(deleteAnswers.begin());
    return answer;
  }
  void MessageBox(const std::string& text, const std::string& title) override {
    messages.emplace_back(text, title);
  }
  void Terminate() override { terminated = true; }
};

}  // namespace velm::testing
