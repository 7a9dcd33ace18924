// The process-wide stop request: what the first signal does, and that the
// second one ends the process whatever its kind.
#include "vela/support/Interrupt.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

// Runs `body` in a child process and returns its wait status.
template <typename Body>
int InChild(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(Interrupt, FirstSignalAsksToStopAndSecondOfAnyKindEnds) {
  const int kinds[] = {SIGINT, SIGTERM, SIGHUP};
  for (int first : kinds) {
    for (int second : kinds) {
      SCOPED_TRACE(std::string(strsignal(first)) + " then " + strsignal(second));
      const int status = InChild([&] {
        vela::CatchInterrupts();
        std::raise(first);
        if (!vela::Interrupted()) return 3;
        std::raise(second);
        return 0;  // the second signal did not end the process
      });
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), second);
    }
  }
}

// A hangup that whoever started the program ignores (nohup) stays ignored.
TEST(Interrupt, IgnoredHangupStaysIgnored) {
  const int status = InChild([] {
    std::signal(SIGHUP, SIG_IGN);
    vela::CatchInterrupts();
    std::raise(SIGHUP);
    return vela::Interrupted() ? 4 : 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
#endif
