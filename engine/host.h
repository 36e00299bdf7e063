// What the check engine needs of the user interface that drives it: the
// desktop window, the console front end or a test driver.
//
// Every call comes from the thread that runs the check. Errors are not shown
// through the host: they leave the engine as VelmError, and the front end's
// default exception display shows the message followed by ".".
#pragma once

#include <string>

namespace velm {

class Host {
 public:
  virtual ~Host() = default;

  // Replaces the window title (the progress display) at once.
  virtual void SetCaption(const std::string& text) = 0;

  // Handles every user-interface event pending now, running the handlers of
  // clicked controls inside this call (the stop button sets StopRequested),
  // then returns; never waits for a new event.
  virtual void ProcessMessages() = 0;

  // The folder-choice dialog: shows title, offers fileName; true with the
  // full chosen name (folder and name) in fileName, false on cancel.
  virtual bool ExecuteOpenDialog(const std::string& title, std::string& fileName) = 0;

  // The state of the delete option at the moment it is asked.
  virtual bool DeleteOptionChecked() = 0;

  // A modal message with an OK button and no icon; returns when closed.
  virtual void MessageBox(const std::string& text, const std::string& title) = 0;

  // Asks for the end of the program once the running check has returned.
  virtual void Terminate() = 0;

  // Asked before each copy is deleted: false when whoever the result is for
  // has gone (the reader of a pipe), so that nothing further is deleted; the
  // check then ends as at a stop. The windows never say so.
  virtual bool ResultStillWanted() { return true; }
};

}  // namespace velm
