#!/usr/bin/env python3
"""The mixer's editor UI in jalv.gtk3 (run under Xvfb): the panel shows as
plughost paints it, an xdotool drag on a cell changes that gain as the
editor's drag does, and the mixer in jalv then mixes with it; the same
gain through lv2file equals plughost render of the mixer fed by the panel's
resulting store.

    xvfb-run -a -s '-screen 0 800x600x24 -noreset' ui_check.py BIN_FOLDER LV2_FOLDER

With LV2_UI_SCREENSHOT=FILE.png it also writes jalv's window after the drag
there (the picture in docs/lv2.md).
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wav_files  # noqa: E402
import xwd_image  # noqa: E402
import check_run  # noqa: E402
from check_run import check, started  # noqa: E402

BIN, LV2 = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SERVER = "lv2ui%d" % os.getpid()
ENV = dict(os.environ, LV2_PATH=LV2, JACK_DEFAULT_SERVER=SERVER, JACK_NO_AUDIO_RESERVATION="1")
MIXER = "urn:patchloom:tolvane%20ZR_Matrix16X16"
OSC = "urn:patchloom:Talvo%20Unison%20Osc"
PLUGHOST = os.path.join(BIN, "plughost")
SOURCE, TARGET, PIXELS = 2, 2, 30


def start(args):
    return check_run.start(args, env=ENV, stdin=subprocess.PIPE)


def out(args):
    return subprocess.run(args, env=ENV, capture_output=True, text=True).stdout


def wait_for(find, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = find()
        if found:
            return found
        if any(p.poll() is not None for p in started):
            return None
        time.sleep(0.1)
    return None


def panel_window():
    for w in out(["xdotool", "search", "--name", "^ZR_MatrixInput$"]).split():
        if "Geometry: 480x320" in out(["xdotool", "getwindowgeometry", w]):
            return w
    return None


def plughost_panel(folder):
    """The panel after the same drag as plughost renders it, and its store."""
    patch = {
        "libraries": {"ed": "matrixpanel"},
        "modules": [{"name": "ed", "library": "ed", "panelSize": "fit",
                     "pins": {"# Sources": 16, "# Targets": 16}}],
        "actions": [{"at": 0.0, "module": "ed",
                     "drag": {"source": SOURCE, "target": TARGET, "pixels": PIXELS}}],
        "transport": {"sampleRate": 48000, "length": 0.01},
        "outputs": {"panels": {"ed": {"file": "ed.png", "scale": 1}}}}
    with open(os.path.join(folder, "drag.json"), "w") as f:
        json.dump(patch, f)
    saved = os.path.join(folder, "saved.json")
    subprocess.run([PLUGHOST, "render", "-q", "-o", folder, "--save-patch", saved,
                    os.path.join(folder, "drag.json")], env=ENV, capture_output=True, check=True)
    store = json.load(open(saved))["modules"][0]["pins"]["Matrix Value Store"]
    return xwd_image.read_png(os.path.join(folder, "ed.png")), store


def mixer_renders_alike(folder, store, gain):
    """lv2file with the gain on its port against plughost with the store."""
    rate, frames = 48000, 12000
    patch = {
        "libraries": {"ed": "matrixpanel", "mix": "matrixmixer", "osc": "unisonosc"},
        "modules": [
            {"name": "ed", "library": "ed", "initialised": True,
             "pins": {"# Sources": 16, "# Targets": 16, "Matrix Value Store": store}},
            {"name": "osc", "library": "osc", "pins": {"Pitch": 3.0, "Waveform": "Saw"}},
            {"name": "mix", "library": "mix"}],
        "wires": [{"from": "ed.Matrix Values", "to": "mix.Matrix Array In"},
                  {"from": "osc.Output", "to": "mix.Source %d" % SOURCE}],
        "transport": {"sampleRate": rate, "length": {"samples": frames}},
        "outputs": {"wav": [{"file": "src.wav", "signals": ["osc.Output"]},
                            {"file": "mix.wav", "signals": ["mix.Target %d" % TARGET]}]}}
    with open(os.path.join(folder, "mix.json"), "w") as f:
        json.dump(patch, f)
    subprocess.run([PLUGHOST, "render", "-q", "-o", folder, os.path.join(folder, "mix.json")],
                   env=ENV, capture_output=True, check=True)
    _, src, _ = wav_files.read(os.path.join(folder, "src.wav"))
    _, _, want = wav_files.read(os.path.join(folder, "mix.wav"))
    wav_files.write(os.path.join(folder, "in.wav"), rate, [[0.0] * frames, src[0]])
    args = ["lv2file", "--ignore-clipping", "-i", os.path.join(folder, "in.wav"),
            "-o", os.path.join(folder, "lv2.wav"), "-p", "gain_%d_%d:%r" % (SOURCE, TARGET, gain)]
    for s in range(1, 17):
        args += ["-c", "%d:source_%d" % (2 if s == SOURCE else 1, s)]
    subprocess.run(args + [MIXER], env=ENV, capture_output=True)
    _, _, got = wav_files.read(os.path.join(folder, "lv2.wav"))
    return got[TARGET - 1] == want[0] and any(v != 0 for v in wav_files.read(
        os.path.join(folder, "mix.wav"))[1][0])


def ports():
    return out(["jack_lsp"]).split()


def main(folder):
    start(["jackd", "-n", SERVER, "-d", "dummy", "-r", "48000", "-p", "256"])
    if not wait_for(lambda: "system:playback_1" in ports(), 20):
        return check(False, "jackd starts")
    start(["jalv.gtk3", "-n", "mixer", MIXER])
    start(["jalv", "-n", "osc", "-c", "pitch_value=3", OSC])
    w = wait_for(panel_window, 30)
    check(w is not None, "jalv.gtk3 shows the editor panel's window")
    if w is None or not wait_for(lambda: "osc:output" in ports() and "mixer:source_2" in ports(), 20):
        return check(False, "both plug-ins run in JACK")
    subprocess.run(["jack_connect", "osc:output", "mixer:source_%d" % SOURCE], env=ENV)

    def shown():  # the UI has painted its first picture: more than one colour
        shot = os.path.join(folder, "first.xwd")
        with open(shot, "wb") as f:
            subprocess.run(["xwd", "-silent", "-id", w], env=ENV, stdout=f)
        return len({p for row in xwd_image.read(shot) for p in row}) > 1

    check(wait_for(shown, 15) is not None, "the editor paints itself in jalv.gtk3's window")

    picture, store = plughost_panel(folder)
    x, y = (TARGET - 1) * 30 + 15, (SOURCE - 1) * 20 + 10
    drag = ["xdotool", "mousemove", "--window", w, str(x), str(y), "mousedown", "1"]
    for _ in range(PIXELS):
        drag += ["mousemove_relative", "--", "0", "-1"]
    subprocess.run(drag + ["mouseup", "1"], env=ENV)

    # The UI paints when the host next calls it idle: look until it has.
    shot = os.path.join(folder, "shot.xwd")

    def painted():
        with open(shot, "wb") as f:
            subprocess.run(["xwd", "-silent", "-id", w], env=ENV, stdout=f)
        rows = xwd_image.read(shot)
        return rows if rows == picture else None

    seen = wait_for(painted, 15)
    if os.environ.get("LV2_UI_SCREENSHOT"):  # the guide's picture: jalv's whole window
        top = out(["xdotool", "search", "--name", "^ZR_Matrix16X16$"]).split()
        with open(shot, "wb") as f:
            subprocess.run(["xwd", "-silent", "-id", top[0] if top else w], env=ENV, stdout=f)
        xwd_image.write_png(os.environ["LV2_UI_SCREENSHOT"], xwd_image.read(shot))
    check(seen is not None, "after the drag the window shows what plughost paints after it (%s)" % store)

    gain = float(store.split(")")[1].split(",")[2])
    rec = os.path.join(folder, "rec.wav")
    subprocess.run(["jack_rec", "-f", rec, "-d", "1", "-b", "32", "osc:output",
                    "mixer:target_%d" % TARGET, "mixer:target_1"], env=ENV, capture_output=True)
    r = wave.open(rec)  # 32-bit integer PCM: the levels stay below 1
    data = r.readframes(r.getnframes())
    values = [int.from_bytes(data[k:k + 4], "little", signed=True) / 2.0 ** 31
              for k in range(0, len(data), 4)]
    src, tgt, other = values[0::3], values[1::3], values[2::3]
    moving = sum(1 for v in src if abs(v) > 0.01)
    worst = max(abs(t - s * gain * 0.01) for s, t in zip(src, tgt))
    check(moving > 1000 and worst < 1e-6 and not any(other),
          "in jalv the mixer sends source %d to target %d at %.2f%% (worst error %.1e) and nothing elsewhere"
          % (SOURCE, TARGET, gain, worst))
    check(mixer_renders_alike(folder, store, gain),
          "lv2file with that gain equals plughost render of the mixer fed by the panel's store")


def in_folder():
    with tempfile.TemporaryDirectory() as folder:
        main(folder)


check_run.run_checks(in_folder)
