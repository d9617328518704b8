// A page opened as a reader opens it: Debian's chromium, headless, with a
// profile of its own, made to reach nothing outside this machine (every
// host name resolves to nothing, and the browser's own requests go to a
// proxy on a loopback port where nothing listens), bounded in time, and
// stopped by the process group it was started in.
#ifndef MSGSIEVE_TESTS_HOST_TOOL_BROWSER_H
#define MSGSIEVE_TESTS_HOST_TOOL_BROWSER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.h"

namespace browser {

// The browser, or empty when it is not installed (the tests then say they
// are skipped).
inline std::string chromiumPath() {
  for (const char *candidate : {"/usr/bin/chromium", "/usr/lib/chromium/chromium"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

struct Opened {
  bool finished = false;  // it ended by itself within the time allowed
  std::string dom;        // --dump-dom: the document after load
  std::string logPath;    // the browser's log (console lines among them)
  std::string netLogPath;
};

// Opens the page at path: with screenshotPath, takes a screenshot of it
// there; otherwise dumps its DOM after load.
inline Opened open(const std::string &path, const std::string &screenshotPath = {}) {
  const std::string base = toolrun::temporaryPath("");
  const std::string profile = base + ".profile";
  Opened opened;
  opened.logPath = base + ".browser-log";
  opened.netLogPath = base + ".net-log.json";
  const std::string domPath = base + ".dom";
  std::vector<std::string> arguments = {chromiumPath(),
                                        "--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--disable-default-apps",
                                        "--disable-extensions",
                                        "--no-pings",
                                        "--disable-domain-reliability",
                                        "--host-resolver-rules=MAP * ~NOTFOUND",
                                        "--proxy-server=http://127.0.0.1:9",
                                        "--user-data-dir=" + profile,
                                        "--enable-logging=stderr",
                                        "--v=0",
                                        "--log-net-log=" + opened.netLogPath,
                                        "--window-size=1100,1800"};
  // Its sandbox does not start as root; as anyone else it stays on.
  if (geteuid() == 0) arguments.emplace_back("--no-sandbox");
  arguments.push_back(screenshotPath.empty() ? "--dump-dom" : "--screenshot=" + screenshotPath);
  arguments.push_back("file://" + path);
  std::vector<char *> argv;
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);  // its helpers go into its group, stopped with it
    const int out = ::open(domPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(opened.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) return opened;
  setpgid(child, child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int status = 0;
  while (true) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      opened.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-child, SIGKILL);  // whatever helper of it is left
  opened.dom = toolrun::readFile(domPath);
  std::error_code notRemoved;  // a profile left behind costs only room in the temporary folder
  std::filesystem::remove_all(profile, notRemoved);
  return opened;
}

}  // namespace browser

#endif  // MSGSIEVE_TESTS_HOST_TOOL_BROWSER_H
