"""The run's manifest, manifest.json in the output directory: the
calibration and settings the outputs were made with, and per frame its
output files with their sizes and SHA-256 checksums, plus the frames that
failed and why. It is written when a run starts (so that a later run can
tell which calibration the files come from, even if this one is killed)
and again at its end, each time under a temporary name renamed into place."""

import json
import os

NAME = "manifest.json"
FORMAT = "zebrecon-batch manifest 1"


def read(out_dir):
    """The manifest in `out_dir`, or None when there is none. ValueError
    when it exists but is not one."""
    path = os.path.join(out_dir, NAME)
    try:
        with open(path, "rb") as f:
            data = json.loads(f.read().decode("utf-8"))
    except FileNotFoundError:
        return None
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise ValueError("%s: not a manifest: %s" % (path, error)) from None
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise ValueError("%s: not a manifest of zebrecon-batch" % path)
    return data


def write(out_dir, data):
    """Writes the manifest atomically: complete under its final name or not
    at all; OSError names the file and the system's reason."""
    path = os.path.join(out_dir, NAME)
    temp = os.path.join(out_dir, ".%s.tmp%d" % (NAME, os.getpid()))
    body = (json.dumps(dict(data, format=FORMAT), indent=1, sort_keys=True) + "\n").encode("utf-8")
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            view = memoryview(body)
            while view:
                view = view[os.write(fd, view):]
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temp, path)
    except OSError as error:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise OSError(error.errno, "%s: cannot write: %s" % (path, error.strerror)) from None
    return path
