# Derives reference recipes with Python's own MT19937 (random.Random seeded from an
# int goes through init_by_array of its 32-bit words; random() is the 53-bit
# double), hashlib and round(); the recipe tests compare against its output.
import hashlib, json, random

def dims(src, s):
    video = src["kind"] == "video"
    w, h = src["width"], src["height"]
    E = 1920 if video else 4096
    if s["layout"] == "original":
        sc = min(1, E / max(w, h))
        W = max(2, round(w * sc)); H = max(2, round(h * sc))
        if video:
            W = max(2, W - W % 2); H = max(2, H - H % 2)
        return [W, H]
    rw, rh = (1, 1) if s["layout"] == "square" else (9, 16)
    m = max(rw, rh)
    u = int(min(E / m, max(w, h) / m)); u -= u % 2; u = max(2, u)
    return [rw * u, rh * u]

def recipe(src, s, index, attempt=0):
    key = f"v1:{s['seed']}:{src['sha256']}:{index}:{attempt}"
    seed = int(hashlib.sha256(key.encode()).hexdigest()[:13], 16)
    rng = random.Random(seed)
    bal = s["preset"] == "balanced"
    c = 0.045 if bal else 0.02
    def d(cond, lo, hi, neutral):
        return round(lo + (hi - lo) * rng.random(), 6) if cond else neutral
    r = {"version": 1, "seed": seed}
    r["zoom"] = d(s["crop"], 1.005, 1.035 if bal else 1.018, 1)
    r["x"] = d(s["crop"], 0.35, 0.65, 0.5)
    r["y"] = d(s["crop"], 0.35, 0.65, 0.5)
    r["brightness"] = d(s["brightness"], -c, c, 0)
    r["contrast"] = d(s["contrast"], 1 - c, 1 + c, 1)
    r["saturation"] = d(s["saturation"], 1 - c * 1.5, 1 + c * 1.5, 1)
    r["grain"] = d(s["grain"], 0.5, 1.5 if bal else 0.8, 0)
    r["mirror"] = s["mirror"]
    r["speed"] = d(s["speed"] and src["kind"] == "video", 0.97 if bal else 0.985, 1.03 if bal else 1.015, 1)
    r["pitch"] = d(s["pitch"] and src["audio"], 0.98, 1.02, 1)
    r["layout"] = s["layout"]; r["fit"] = s["fit"]
    r["dimensions"] = dims(src, s)
    return r

def signature(r):
    v = {k: x for k, x in r.items() if k not in ("seed", "version")}
    if r["grain"] != 0:
        v["noise_seed"] = r["seed"] % 2147483647
    return json.dumps(v, sort_keys=True, ensure_ascii=True)

base = dict(count=3, preset="light", layout="original", fit="pad", crop=True, brightness=True,
            contrast=True, saturation=True, grain=False, mirror=False, speed=False, pitch=False, seed=42)
img = dict(name="a.jpg", sha256=hashlib.sha256(b"orvane").hexdigest(), kind="image", width=6000, height=4000, audio=False, duration=0, alpha=False)
vid = dict(name="b.mp4", sha256=hashlib.sha256(b"video").hexdigest(), kind="video", width=1920, height=1080, audio=True,
           audio_offset=0, duration=12.5, fps=30.0, rotation=0, alpha=False)
cases = [
    ("image defaults", img, dict(base), 0, 0),
    ("image balanced square grain", img, dict(base, preset="balanced", layout="square", grain=True, mirror=True, seed=7), 2, 0),
    ("video everything", vid, dict(base, preset="balanced", layout="vertical", fit="crop", grain=True, speed=True, pitch=True, seed=9223372036854775807), 1, 3),
    ("video no crop", vid, dict(base, crop=False, speed=True, seed=0), 0, 99),
]
print("sha image", img["sha256"]); print("sha video", vid["sha256"])
for name, src, s, i, a in cases:
    r = recipe(src, s, i, a)
    print(name, i, a); print(json.dumps(r)); print(signature(r))
