// Test support without Qt, shared by every test program that runs the simulated instrument:
// scratch folders, stand-in firmware files, child processes, and qelt5-bootsim as one of them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// A scratch folder under /tmp, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `size` deterministic bytes, seeded by the file's bare name, to `path`; returns `path`.
std::string WriteFirmware(const std::string& path, std::size_t size);

// The whole of a file; "" if it cannot be read.
std::string ReadFile(const std::string& path);

// The exit status of child `pid` once it has ended (128 + the signal if a signal ended it); -1 if
// it is still running after `seconds`, and then it is killed. `pid` becomes -1 once it is reaped.
int WaitForChild(pid_t& pid, double seconds);
// Kills child `pid` if it is still running and reaps it.
void KillChild(pid_t& pid);
// Starts `words` (a program's path, then its arguments) with its standard output into `outputFd`
// (closed here) and its standard error into the file `errorPath`: its process id, or -1.
pid_t StartChild(std::vector<std::string> words, int outputFd, const std::string& errorPath);

// qelt5-bootsim, from the folder of the running program, started with `arguments` and a report
// in a scratch folder of its own; killed if a test leaves it running.
class BootsimChild {
 public:
  // `linked`: the loader reaches it through a link in its folder, which the simulator removes when
  // it ends, and Port() names the link. Pseudo-terminal numbers are reused at once, and a program
  // still listening must not reach another test's instrument under an old number.
  explicit BootsimChild(const std::vector<std::string>& arguments, bool linked = false);
  ~BootsimChild();
  BootsimChild(const BootsimChild&) = delete;
  BootsimChild& operator=(const BootsimChild&) = delete;

  // The loader's side of its link; "" if it did not name one.
  const std::string& Port() const { return port_; }
  // True once it has ended. Never waits, so that a caller can go on with its own events meanwhile.
  bool Ended();
  // Its exit status once it has ended (128 + the signal if a signal ended it); -1 if it is still
  // running after `seconds`, and then it is killed.
  int Wait(double seconds = 30);
  // Ends a simulator still waiting for its loader (SIGTERM: it writes its report), then Wait.
  int Terminate();
  // Its JSON report as it wrote it at its end; "" before.
  std::string Report() const;
  std::string Errors() const;  // its standard error
  // For failure messages: what came on its standard output after the first line, then Errors().
  std::string Output() const;

 private:
  ScratchDir dir_;
  std::string port_;
  pid_t pid_ = -1;
  int status_ = -1;
  int output_ = -1;  // its standard output, kept open so that no later line meets a broken pipe
};
