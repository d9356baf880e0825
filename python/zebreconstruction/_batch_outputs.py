"""The files each output of a frame is written to, the same names as the
zebrecon tool gives them, and what makes a frame's outputs complete."""

import os

# Output name -> the suffixes of its files after the frame's stem.
OUTPUT_FILES = {
    "depth": ("_depth.png",),
    "ir": ("_ir.png",),
    "cloud": (".ply",),
    "registered": ("_registered_depth.png", "_color.png"),
    "falsecolor": ("_falsecolor.png",),
    "colored_cloud": ("_colored.ply",),
}

ALL_OUTPUTS = tuple(OUTPUT_FILES)

# Outputs that need the colour frame beside the raw frame.
NEEDS_COLOR = frozenset({"registered", "colored_cloud"})


def check_outputs(outputs):
    """The outputs as a tuple in a fixed order; ValueError on unknown or
    empty choices."""
    if isinstance(outputs, str):
        outputs = [o for o in outputs.split(",") if o]
    outputs = list(outputs)
    unknown = [o for o in outputs if o not in OUTPUT_FILES]
    if unknown:
        raise ValueError("unknown output %s (choose from %s)"
                         % (", ".join(repr(o) for o in unknown), ", ".join(ALL_OUTPUTS)))
    if not outputs:
        raise ValueError("no outputs chosen (choose from %s)" % ", ".join(ALL_OUTPUTS))
    return tuple(o for o in ALL_OUTPUTS if o in outputs)


def frame_files(stem, outputs):
    """{output: [file names]} of one frame."""
    return {o: [stem + suffix for suffix in OUTPUT_FILES[o]] for o in outputs}


def is_complete(out_dir, stem, outputs):
    """Whether every file of the frame's outputs exists under its final name.
    Outputs are renamed into place only once written completely, so a file
    under its final name is whole."""
    for names in frame_files(stem, outputs).values():
        for name in names:
            if not os.path.isfile(os.path.join(out_dir, name)):
                return False
    return True


# How the I/O library (".<name>.zebtmp-<pid>-<n>") and earlier versions of
# the tool (".<name>.tmp<pid>_<n>") name a file while it is being written.
TEMPORARY_MARKERS = (".zebtmp-", ".tmp")


def stale_temporaries(out_dir, names):
    """Hidden temporary files left in `out_dir` by writers of `names` that
    were killed before renaming them into place."""
    try:
        entries = os.listdir(out_dir)
    except FileNotFoundError:
        return []
    wanted = set(names)
    found = []
    for entry in entries:
        if not entry.startswith("."):
            continue
        for marker in TEMPORARY_MARKERS:
            cut = entry.rfind(marker)
            if cut > 1 and entry[1:cut] in wanted:
                found.append(os.path.join(out_dir, entry))
                break
    return found
