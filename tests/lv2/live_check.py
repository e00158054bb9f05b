#!/usr/bin/env python3
"""The clock live in jalv on a private JACK server (the dummy driver, 48 kHz,
256 frames a period): jack_transport rolls the transport and changes the
tempo, jalv sends it as time:Position, and the clock's pulses follow it,
four a beat. Recorded with jack_rec (integer PCM; the pulse is 0 or 0.5).

    live_check.py LV2_FOLDER
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_run  # noqa: E402
from check_run import check, run_checks  # noqa: E402

LV2 = os.path.abspath(sys.argv[1])
SERVER = "lv2check%d" % os.getpid()
ENV = dict(os.environ, LV2_PATH=LV2, JACK_DEFAULT_SERVER=SERVER, JACK_NO_AUDIO_RESERVATION="1")
CLOCK = "urn:patchloom:Patchloom%20BPM%20Clock%20V2"
RATE = 48000


def start(args, **kw):
    return check_run.start(args, env=ENV, **kw)


def wait_for(condition, seconds, what):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    check(False, what)
    return False


def ports():
    out = subprocess.run(["jack_lsp"], env=ENV, capture_output=True, text=True)
    return out.stdout.split()


def pulse_spacing(folder, name):
    path = os.path.join(folder, name)
    subprocess.run(["jack_rec", "-f", path, "-d", "2", "-b", "16", "clock:pulse_out"],
                   env=ENV, capture_output=True, timeout=30)
    w = wave.open(path)
    frames = w.readframes(w.getnframes())
    samples = [int.from_bytes(frames[k:k + 2], "little", signed=True) for k in range(0, len(frames), 2)]
    edges = [k for k in range(1, len(samples)) if samples[k] > 8000 >= samples[k - 1]]
    gaps = [b - a for a, b in zip(edges, edges[1:])]
    # The gap the pulses keep; a jump of the position when the tempo changes
    # (jack_transport counts beats from frame 0 at the new tempo) moves one.
    return statistics.median(gaps) if len(gaps) >= 4 else None


def main():
    start(["jackd", "-n", SERVER, "-d", "dummy", "-r", str(RATE), "-p", "256"])
    if not wait_for(lambda: subprocess.run(["jack_wait", "-c"], env=ENV, capture_output=True)
                    .returncode == 0 and "system:playback_1" in ports(), 20, "jackd starts"):
        return
    jalv = start(["jalv", "-n", "clock", CLOCK], stdin=subprocess.PIPE)
    if not wait_for(lambda: "clock:pulse_out" in ports(), 20, "jalv shows the clock's ports"):
        return
    transport = start(["jack_transport"], stdin=subprocess.PIPE)

    def say(command):
        transport.stdin.write((command + "\n").encode())
        transport.stdin.flush()

    say("master")
    with tempfile.TemporaryDirectory() as folder:
        for tempo in (90, 120, 75):
            say("tempo %d" % tempo)
            say("play")
            time.sleep(0.3)  # the new tempo reaches the clock within a period or two
            spacing = pulse_spacing(folder, "tempo%d.wav" % tempo)
            want = RATE * 60.0 / tempo / 4
            check(spacing is not None and abs(spacing - want) < 2,
                  "at %d beats per minute the pulses are %s frames apart (want %.1f)" %
                  (tempo, "%.2f" % spacing if spacing else "not", want))
    jalv.stdin.close()


run_checks(main)
