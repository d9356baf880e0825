"""The progress bar (frames, frames per second, time left) drawn on a
terminal while a run goes, and the summary printed at its end."""

import sys
import time


def _clock(seconds):
    seconds = int(round(seconds))
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    return "%d:%02d:%02d" % (h, m, s) if h else "%d:%02d" % (m, s)


class Progress:
    """Draws "[####....] done/total frames  F fps  ETA m:ss" on `stream`
    when it is a terminal (or when `enabled` says so)."""

    WIDTH = 30

    def __init__(self, total, stream=None, enabled=None):
        self.total = total
        self.stream = stream if stream is not None else sys.stderr
        if enabled is None:
            enabled = hasattr(self.stream, "isatty") and self.stream.isatty()
        self.enabled = enabled and total > 0
        self.start = time.monotonic()
        self.done = 0
        self.failed = 0
        self._last_draw = 0.0

    def advance(self, done, failed=0):
        self.done += done
        self.failed += failed
        now = time.monotonic()
        if self.enabled and (now - self._last_draw >= 0.1 or self.done + self.failed >= self.total):
            self._last_draw = now
            self.stream.write("\r" + self.line(now) + "\x1b[K")
            self.stream.flush()

    def line(self, now=None):
        now = time.monotonic() if now is None else now
        finished = self.done + self.failed
        elapsed = max(now - self.start, 1e-9)
        rate = finished / elapsed
        filled = self.WIDTH * finished // self.total if self.total else self.WIDTH
        text = "[%s%s] %d/%d frames" % ("#" * filled, "." * (self.WIDTH - filled), finished, self.total)
        if self.failed:
            text += " (%d failed)" % self.failed
        if finished:
            text += "  %.1f fps  ETA %s" % (rate, _clock((self.total - finished) / rate))
        return text

    def close(self):
        if self.enabled:
            self.stream.write("\n")
            self.stream.flush()


def summary(result):
    """The end-of-run report of a BatchResult, as lines of text."""
    lines = []
    head = "%d frames: %d done" % (result.total, len(result.done))
    if result.skipped:
        head += ", %d already complete" % len(result.skipped)
    head += ", %d failed" % len(result.failed)
    if result.not_run:
        head += ", %d not run" % result.not_run
    lines.append(head)
    if result.interrupted:
        lines.append("interrupted: finished frames are complete; run again to resume")
    if not result.workers:
        lines.append("nothing to compute: every frame's outputs are complete (--force recomputes them)")
        return lines
    lines.append("time: %.2f s, %.1f frames/s on %d worker%s"
                 % (result.seconds, result.fps, result.workers, "" if result.workers == 1 else "s"))
    if result.output_seconds and result.done:
        lines.append("per frame on one worker: %.2f ms of CPU; per step:"
                     % (result.cpu_seconds / len(result.done) * 1e3))
        for output, seconds in result.output_seconds.items():
            per_frame = seconds / len(result.done)
            lines.append("  %-14s %8.2f ms/frame %9.1f frames/s"
                         % (output, per_frame * 1e3, 1.0 / per_frame if per_frame > 0 else float("inf")))
    if result.failed:
        lines.append("failed frames:")
        for f in result.failed:
            lines.append("  %s: %s" % (f["frame"] if not f.get("recording") else
                                       "%s [%s]" % (f["frame"], f["recording"]), f["reason"]))
    return lines
