#!/usr/bin/env python3
"""The LV2 bundles in hosts we did not write: every bundle checked by
sord_validate against the schemas Debian installs, lv2info's port list
against the module's pins, offline renders through lv2file and lv2apply
against plughost render of the same patch bit for bit, and lv2bench over
every bundle.

    hosts_check.py BIN_FOLDER LV2_FOLDER
"""
import glob
import json
import os
import signal
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wav_files  # noqa: E402
from check_run import check, run_checks  # noqa: E402

BIN, LV2 = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
ENV = dict(os.environ, LV2_PATH=LV2)
PLUGHOST = os.path.join(BIN, "plughost")
MODULES = ["unisonosc", "tempoclock", "matrixmixer", "matrixpanel"]



def run(args, **kw):
    return subprocess.run(args, env=ENV, capture_output=True, text=True, **kw)


def module_info(module):
    out = run([PLUGHOST, "info", "--json", module])
    return json.loads(out.stdout)[0]


def uri_of(info):
    return "urn:patchloom:" + urllib.parse.quote(info["uniqueId"].strip(" "), safe="-._~")


INFO = {m: module_info(m) for m in MODULES}
URI = {m: uri_of(INFO[m]) for m in MODULES}


def expected_ports(module):
    """(name, kind, direction) per port, from the pins by the mapping rules."""
    ports = []
    for pin in INFO[module]["pins"]:
        if pin["audioIndex"] is None:
            continue
        name, kind, out = pin["name"], pin["dataType"], pin["direction"] == "out"
        if kind == "signal":
            ports.append((name, "Audio", "Output" if out else "Input"))
            if not out:
                ports.append((name + " unwired (V)", "Control", "Input"))
        elif kind in ("list", "bool", "int", "float") and not out:
            ports.append((name, "Control", "Input"))
        elif kind == "text" and module == "matrixmixer" and name == "Matrix Array In":
            for s in range(1, 17):
                for t in range(1, 17):
                    ports.append(("Source %d to Target %d" % (s, t), "Control", "Input"))
    if module == "tempoclock":
        ports.append(("Transport", "Atom", "Input"))
    return ports


def lv2info_ports(uri):
    ports, current = [], None
    for line in run(["lv2info", uri]).stdout.splitlines():
        text = line.strip()
        if text.startswith("Port ") and text.endswith(":"):
            current = {"types": []}
            ports.append(current)
        elif current is not None and ("#" in text and (text.startswith("Type:") or text.startswith("http"))):
            current["types"].append(text.split("#")[-1])
        elif current is not None and text.startswith("Name:"):
            current["name"] = text[len("Name:"):].strip()
    found = []
    for p in ports:
        kind = next((t[:-4] for t in p["types"] if t in ("AudioPort", "ControlPort", "AtomPort")), "?")
        direction = next((t[:-4] for t in p["types"] if t in ("InputPort", "OutputPort")), "?")
        found.append((p.get("name"), kind, direction))
    return found


def check_bundles():
    schemas = sorted(glob.glob("/usr/lib/lv2/**/*.ttl", recursive=True))
    for m in MODULES:
        bundle = os.path.join(LV2, m + ".lv2")
        out = run(["sord_validate"] + schemas + sorted(glob.glob(bundle + "/*.ttl")))
        said = out.stdout + out.stderr
        check(out.returncode == 0 and "Found 0 errors" in said and "error reading" not in said,
              "sord_validate %s: %s" % (m, (out.stdout + out.stderr).strip().splitlines()[-1:]))
        got, want = lv2info_ports(URI[m]), expected_ports(m)
        check(got == want, "lv2info port list of %s matches its %d pins (%d ports)" %
              (m, len(INFO[m]["pins"]), len(want)))


def render_patch(folder, patch):
    path = os.path.join(folder, "patch.json")
    with open(path, "w") as f:
        json.dump(patch, f)
    out = run([PLUGHOST, "render", "-q", "-o", folder, path])
    if out.returncode != 0:
        raise RuntimeError("plughost render: " + out.stderr)


def same(a, b):
    return len(a) == len(b) and a == b


def lv2file(folder, uri, inputs, connect, params, name):
    src, dst = os.path.join(folder, name + "-in.wav"), os.path.join(folder, name + "-out.wav")
    wav_files.write(src, inputs[0], inputs[1])
    args = ["lv2file", "--ignore-clipping", "-i", src, "-o", dst]
    for channel, port in connect:
        args += ["-c", "%d:%s" % (channel, port)]
    for port, value in params:
        args += ["-p", "%s:%s" % (port, value)]
    out = run(args + [uri])
    if out.returncode != 0 or not os.path.exists(dst):
        return None
    return wav_files.read(dst)[2]


def lv2apply(folder, uri, inputs, params, name):
    src, dst = os.path.join(folder, name + "-in.wav"), os.path.join(folder, name + "-out.wav")
    wav_files.write(src, inputs[0], inputs[1])
    args = ["lv2apply", "-i", src, "-o", dst]
    for port, value in params:
        args += ["-c", port, str(value)]
    out = run(args + [uri])
    if out.returncode != 0 or not os.path.exists(dst):
        return None
    return wav_files.read(dst)[2]


WAVES = ["Saw", "Ramp", "Pulse"]
WAVE_VALUE = {"Saw": 1, "Ramp": 2, "Pulse": 3}


def check_oscillator(folder, rate):
    frames = rate // 4
    modules = [{"name": "src", "library": "osc", "pins": {"Pitch": 3.0, "Waveform": "Saw"}}]
    wires, signals = [], ["src.Output"]
    for wave in WAVES:
        for voices in (1, 8):
            for wired in (False, True):
                name = "%s%d%s" % (wave, voices, "w" if wired else "u")
                modules.append({"name": name, "library": "osc",
                                "pins": {"Waveform": wave, "Voices": voices}})
                if wired:
                    wires.append({"from": "src.Output", "to": name + ".Pitch"})
                signals.append(name + ".Output")
    render_patch(folder, {
        "libraries": {"osc": "unisonosc"}, "modules": modules, "wires": wires,
        "transport": {"sampleRate": rate, "blockSize": 512, "length": {"samples": frames}},
        "outputs": {"wav": [{"file": "osc.wav", "signals": signals}]}})
    _, values, raw = wav_files.read(os.path.join(folder, "osc.wav"))
    silent = [0.0] * frames
    inputs = (rate, [silent, values[0]])
    for k, signal in enumerate(signals[1:], start=1):
        name = signal.split(".")[0]
        wave, voices, wired = name[:-2], int(name[-2]), name[-1] == "w"
        params = [("waveform", WAVE_VALUE[wave]), ("voices", voices)]
        connect = [(2 if wired else 1, "pitch"), (1, "detune"), (1, "pwm")]
        if wired:
            params.append(("pitch_value", 0))
        got = lv2file(folder, URI["unisonosc"], inputs, connect, params, name)
        check(got is not None and same(got[0], raw[k]),
              "lv2file oscillator %s, %d voice(s), %s input, %d Hz equals plughost render" %
              (wave, voices, "connected" if wired else "unconnected", rate))
        # lv2apply runs one frame at a time, and the oscillator takes its
        # controls once per call: only a steady input sounds as in plughost.
        if rate == 48000 and voices == 8 and not wired:
            three = (rate, [silent, silent, silent])
            got = lv2apply(folder, URI["unisonosc"], three, params, name + "-apply")
            check(got is not None and same(got[0], raw[k]),
                  "lv2apply oscillator %s, 8 voices, unconnected input, %d Hz equals plughost render" %
                  (wave, rate))


def check_clock(folder, rate):
    frames = rate // 2
    outs = ["Pulse Out", "Bar Start", "Tempo Out", "Transport Run"]
    for divide in (4, 16):
        render_patch(folder, {
            "libraries": {"c": "tempoclock"},
            "modules": [{"name": "clock", "library": "c", "pins": {"Pulse Divide": str(divide)}}],
            "transport": {"sampleRate": rate, "blockSize": 512, "playing": False,
                          "length": {"samples": frames}},
            "outputs": {"wav": [{"file": "clock.wav", "signals": ["clock." + o for o in outs]}]}})
        _, _, raw = wav_files.read(os.path.join(folder, "clock.wav"))
        got = lv2file(folder, URI["tempoclock"], (rate, [[0.0] * frames]), [],
                      [("pulse_divide", divide)], "clock")
        check(got is not None and all(same(got[c], raw[c]) for c in range(4)),
              "lv2file clock, stopped, %d pulses per beat, %d Hz: all four outputs equal plughost render" %
              (divide, rate))


def check_mixer(folder, rate):
    frames = rate // 4
    routing = [(0, 0, 100.0), (1, 0, -25.5), (1, 3, 33.33), (0, 15, 12.0), (15, 2, 50.0)]
    text = "R(16,16,%d)" % len(routing) + "".join(
        "(%d,%d,%.2f)" % r for r in sorted(routing, key=lambda r: (r[1], r[0])))
    render_patch(folder, {
        "libraries": {"osc": "unisonosc", "mix": "matrixmixer"},
        "modules": [
            {"name": "a", "library": "osc", "pins": {"Pitch": 2.0, "Waveform": "Saw"}},
            {"name": "b", "library": "osc", "pins": {"Pitch": 3.0, "Waveform": "Pulse"}},
            {"name": "p", "library": "osc", "pins": {"Pitch": 5.0, "Waveform": "Ramp"}},
            {"name": "mix", "library": "mix", "pins": {"Matrix Array In": text}}],
        "wires": [{"from": "a.Output", "to": "mix.Source 1"}, {"from": "b.Output", "to": "mix.Source 2"},
                  {"from": "p.Output", "to": "mix.Source 16"}],
        "transport": {"sampleRate": rate, "blockSize": 512, "length": {"samples": frames}},
        "outputs": {"wav": [{"file": "src.wav", "signals": ["a.Output", "b.Output", "p.Output"]},
                            {"file": "mix.wav", "signals": ["mix.Target %d" % t for t in range(1, 17)]}]}})
    _, sources, _ = wav_files.read(os.path.join(folder, "src.wav"))
    _, _, want = wav_files.read(os.path.join(folder, "mix.wav"))
    silent = [0.0] * frames
    params = [("gain_%d_%d" % (s + 1, t + 1), v) for s, t, v in routing]
    connect = [(1, "source_1"), (2, "source_2"), (3, "source_16")] + \
        [(4, "source_%d" % s) for s in range(3, 16)]
    got = lv2file(folder, URI["matrixmixer"], (rate, sources + [silent]), connect, params, "mix")
    check(got is not None and all(same(got[t], want[t]) for t in range(16)),
          "lv2file mixer, routing on its gain ports, %d Hz: 16 targets equal plughost render of the text" % rate)
    sixteen = [sources[0], sources[1]] + [silent] * 13 + [sources[2]]
    got = lv2apply(folder, URI["matrixmixer"], (rate, sixteen), params, "mix-apply")
    check(got is not None and all(same(got[t], want[t]) for t in range(16)),
          "lv2apply mixer, routing on its gain ports, %d Hz: 16 targets equal plughost render of the text" % rate)


def check_hostile_modules(folder):
    """Every test fixture, the validator's faulty modules among them: the
    bundle writer makes a bundle sord_validate accepts, or refuses the
    module with a message; it never crashes."""
    schemas = sorted(glob.glob("/usr/lib/lv2/**/*.ttl", recursive=True))
    wrapper = os.path.join(os.path.dirname(BIN), "lv2_wrapper", "patchloom_lv2.so")
    gdi = os.path.join(BIN, "libpatchloom_gdi.so")
    made, refused, bad = 0, 0, []
    for module in sorted(glob.glob(os.path.join(BIN, "fixtures", "*.so"))):
        name = os.path.basename(module)[:-3]
        bundle = os.path.join(folder, name + ".lv2")
        # Into a file, not a pipe, and in a process group of its own that is
        # ended afterwards: a module that forks leaves children behind.
        said_path = os.path.join(folder, name + ".said")
        with open(said_path, "w") as said_file:
            p = subprocess.Popen([os.path.join(BIN, "lv2bundle"), "--out", bundle, "--module", module,
                                  "--wrapper", wrapper, "--library", gdi], env=ENV,
                                 stdout=subprocess.DEVNULL, stderr=said_file, start_new_session=True)
            try:
                code = p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                code = None
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()
        if code is None:
            bad.append(name + " (no answer in 30 s)")
            continue
        out = subprocess.CompletedProcess([], code, "", open(said_path).read())
        if out.returncode == 1 and out.stderr.startswith("lv2bundle: " + module):
            refused += 1
        elif out.returncode == 0:
            said = run(["sord_validate"] + schemas + sorted(glob.glob(bundle + "/*.ttl")))
            if "Found 0 errors" in said.stdout + said.stderr:
                made += 1
            else:
                bad.append(name + " (Turtle: " + (said.stdout + said.stderr).strip()[-200:] + ")")
        else:
            bad.append("%s (exit %d: %s)" % (name, out.returncode, out.stderr.strip()[-200:]))
    check(not bad and made > 0,
          "bundle writer over the fixtures: %d valid bundles, %d refused with the module named%s" %
          (made, refused, "; wrong: " + ", ".join(bad) if bad else ""))


def check_bench():
    out = run(["lv2bench", "-n", "8192"], timeout=120)
    for m in MODULES:
        ran = any(line.split()[-1:] == [URI[m]] for line in out.stdout.splitlines())
        check(ran, "lv2bench runs " + m)
    check("Failed" not in out.stdout + out.stderr, "lv2bench reports no failure")


def main():
    check_bundles()
    with tempfile.TemporaryDirectory() as folder:
        for rate in (44100, 48000, 96000):
            check_oscillator(folder, rate)
        for rate in (44100, 48000):
            check_clock(folder, rate)
        check_mixer(folder, 48000)
        check_hostile_modules(folder)
    check_bench()


run_checks(main)
