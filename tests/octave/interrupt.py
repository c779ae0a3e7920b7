"""Ctrl-C in the middle of a long call, as a user at Octave's prompt sends it.

Runs an interactive octave-cli under a pseudo-terminal, starts long calls of
cull and cullsolve one at a time, sends SIGINT half a second into each, and
checks that the call stopped (its outputs were never assigned), that Octave's
prompt came back within a second of the signal and Octave answers, that the
inputs are as they were, and that the same session still gives the answers
it gave before.

    python3 interrupt.py OCTAVE_CLI MEX_DIR EXAMPLES_DIR
"""

import os
import pty
import re
import select
import signal
import sys
import time

PROMPT = "cull-prompt> "
DEADLINE = 1.0  # seconds from the signal to Octave's prompt
SETTLE = 0.5    # seconds into the call at which the signal is sent


class Session:
    def __init__(self, octave, mex, examples):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            # Without line editing the terminal echoes each line as typed,
            # with nothing redrawn around it.
            os.execvp(octave, [octave, "--no-gui", "--norc", "--quiet", "--no-history",
                               "--interactive", "--no-line-editing"])
        self.seen = b""
        self.pos = 0
        self.done = 0
        self.run(f"PS1('{PROMPT}'); addpath('{mex}'); addpath('{examples}'); more off")

    def send(self, line):
        os.write(self.fd, (line + "\n").encode())

    def wait_for(self, text, timeout):
        """Reads until `text` appears after the last text waited for; returns
        what Octave wrote from there to the end of `text`."""
        start = self.pos
        end = time.monotonic() + timeout
        while (found := self.seen.find(text.encode(), start)) < 0:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise AssertionError(f"no {text!r} within {timeout} s; Octave wrote:\n"
                                     + self.seen[start:].decode(errors="replace"))
            try:
                self.seen += os.read(self.fd, 65536)
            except OSError as e:
                raise AssertionError(f"Octave ended: {e}")
        self.pos = found + len(text)
        return self.seen[start:self.pos].decode(errors="replace")

    def run(self, line, timeout=60):
        """Runs a line and waits until Octave has finished it."""
        self.done += 1
        self.send(f"{line}; printf('<<%d>>\\n', {self.done})")
        self.wait_for(f"<<{self.done}>>", timeout)
        self.wait_for(PROMPT, timeout)

    def ask(self, expression, timeout=60):
        """Prints the value of an expression between markers and returns it."""
        self.send(f"printf('<<=%s>>\\n', num2str({expression}))")
        out = self.wait_for(">>\r\n", timeout)
        self.wait_for(PROMPT, timeout)
        return out[out.rindex("<<=") + 3:out.rindex(">>")]

    def close(self):
        """Ends Octave; one still busy after a failure is killed outright,
        which leaves no crash dump behind as a hang-up would."""
        self.send("exit")
        end = time.monotonic() + 10
        while time.monotonic() < end:
            if os.waitpid(self.pid, os.WNOHANG)[0] != 0:
                return
            time.sleep(0.05)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)


def interrupt(session, what, call, progress=None):
    """`call` assigns `out`, which it must never get to. With `progress`, the
    pattern of the progress line it shows, which must end before the prompt."""
    line = f"clear out; {call}; disp(['FINI' 'SHED'])"
    session.send(line)
    session.wait_for(line + "\r\n", 10)  # the echo: Octave has the line
    time.sleep(SETTLE)
    sent = time.monotonic()
    os.kill(session.pid, signal.SIGINT)
    out = session.wait_for(PROMPT, 30)
    stop = time.monotonic() - sent
    print(f"{what}: Octave's prompt {stop:.3f} s after SIGINT")
    assert "FINISHED" not in out, f"{what} finished before the interrupt: make its problem larger"
    if progress is not None:
        assert re.search(progress + r" *\r?\n(\r?\n)*" + re.escape(PROMPT) + "$", out), \
            f"{what}: no progress line ended before the prompt in {out[-300:]!r}"
    assert session.ask("exist('out')") == "0", f"{what} assigned its output"
    assert session.ask("6 * 7") == "42", "Octave does not answer"
    assert stop < DEADLINE, f"{what}: {stop:.3f} s from SIGINT to Octave's prompt"


# The exit status that tells CTest the test was skipped.
SKIPPED = 77


def main():
    octave, mex, examples = sys.argv[1:4]
    try:
        for fd in os.openpty():
            os.close(fd)
    except OSError as e:
        # A chroot or container without /dev/pts: no terminal to type Ctrl-C into.
        print(f"skipped: no pseudo-terminal here ({e})")
        sys.exit(SKIPPED)
    session = Session(octave, mex, examples)
    try:
        session.run("eps = pi / 180; [X, Y] = syntheticProblem(40000, 0.99, eps, 1); X0 = X; Y0 = Y")
        session.run("eps10 = pi / 18; [X10, Y10] = syntheticProblem(60000, 0.99, eps10, 1)")
        session.run("[k0, R0, b0] = cull(X(:, 1:500), Y(:, 1:500), eps, 0, true)")
        session.run("[Rs0, inliers0] = cullsolve(X(:, 1:500), Y(:, 1:500), eps)")
        interrupt(session, "cull", "[out, R, bound] = cull(X, Y, eps, 0, true)")
        interrupt(session, "cullsolve on the road prune",
                  "out = cullsolve(X10, Y10, eps10, 'Road', 'prune')")
        interrupt(session, "cullsolve on the road search, showing its progress",
                  "out = cullsolve(X10, Y10, eps10, 'Road', 'search', 'Progress', true)",
                  progress=r"cull: search, \d+ cubes, best \d+, bound \d+")
        assert session.ask("isequal(X, X0) && isequal(Y, Y0)") == "1", "the inputs changed"
        # The session goes on, and answers as before.
        session.run("[k1, R1, b1] = cull(X(:, 1:500), Y(:, 1:500), eps, 0, true)")
        session.run("[Rs1, inliers1] = cullsolve(X(:, 1:500), Y(:, 1:500), eps)")
        assert session.ask("isequal(k1, k0) && isequal(R1, R0) && b1 == b0 && b0 >= 1 && "
                           "isequal(Rs1, Rs0) && isequal(inliers1, inliers0)") == "1", \
            "cull or cullsolve answers differently after the interrupts"
        print("interrupts: all passed")
    finally:
        session.close()


if __name__ == "__main__":
    main()
