"""The render runs without the GIL: while one thread is held inside key(),
another runs Python code and a whole key() of its own. Nothing here depends
on timing: the held render waits on a gate until the main thread opens it,
which the main thread can only do if the held one let go of the GIL."""

import threading

import numpy as np

import solvane
from conftest import literal_result, planted

RED = (230, 25, 75, 255)
BLUE = (67, 99, 216, 255)


def test_renders_overlap_with_python_code_and_each_other():
    effect = solvane.Effect()
    first = planted(np.uint8, [RED], height=64, width=64, seed=1)
    second = planted(np.uint8, [BLUE], height=48, width=40, seed=2)
    gate = solvane._Gate()
    effect._hold_next_render(gate)
    results = {}

    def held():
        results["first"] = effect.key(first, [RED])

    worker = threading.Thread(target=held)
    worker.start()
    # Hang guards only: each wait ends as soon as its event happens.
    assert gate.wait_entered(timeout=300), "the held render never started"
    # The worker is inside key(), held in the render's call: Python runs here,
    # and so does another render on the same Effect.
    assert worker.is_alive() and gate.entered
    results["second"] = effect.key(second, [BLUE])
    assert "first" not in results
    gate.open()
    worker.join(timeout=300)
    assert not worker.is_alive()
    assert not gate.timed_out, "the held render waited for a gate the GIL kept closed"
    np.testing.assert_array_equal(results["first"], literal_result(first, [RED]))
    np.testing.assert_array_equal(results["second"], literal_result(second, [BLUE]))
    # The second call found the first session busy and used one of its own.
    assert effect.sessions == 2


def test_threads_keying_different_frames_agree_with_one_thread():
    effect = solvane.Effect(threads=2)
    frames = [planted(np.float32, [(0.25, 0.5, 1.0, 1.0)], seed=s) for s in range(8)]
    keys = [(0.25, 0.5, 1.0, 1.0)]
    alone = [effect.key(f, keys) for f in frames]
    together = [None] * len(frames)

    def work(i):
        together[i] = effect.key(frames[i], keys, threads=1)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(frames))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    for a, b in zip(alone, together):
        np.testing.assert_array_equal(a.view(np.uint32), b.view(np.uint32))
