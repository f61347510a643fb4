#!/usr/bin/env python3
"""Scores carving outputs against the truth of bench/make_carve_image.sh.

Each output is placed at its image offset: selvo-bench's --carved listing (start_sector, path
under its recovery folder), PhotoRec's report.xml (byte_run img_offset), and the audit.txt of
foremost and of scalpel. It is then classed: exact (equals a truth file), whole+tail (starts at
one, holds all of it, longer), cut (starts at one, shorter), inside (starts within one: members,
embedded pictures), noise (starts in a gap). Per type and in all, side by side: recall (truth
files with an exact or whole+tail output / truth files), exact, junk (cut + noise) and inside.

usage: score_carve.py TRUTH TOOL=KIND:PATH[:DIR] ...
  KIND selvo (PATH the --carved file, DIR the recovery folder), photorec (PATH report.xml),
  foremost or scalpel (PATH audit.txt, DIR the output folder)
"""
import bisect, collections, hashlib, json, os, re, sys
import xml.etree.ElementTree as ET


def outputs_selvo(path, folder):
    for line in open(path):
        l = json.loads(line)
        yield l["start_sector"] * 512, os.path.join(folder, l["path"])


def outputs_photorec(path, _):
    base = os.path.dirname(path)
    for fo in ET.parse(path).getroot().iter():
        if not fo.tag.endswith("fileobject"):
            continue
        name = next((c.text for c in fo if c.tag.endswith("filename")), None)
        runs = [c for c in fo.iter() if c.tag.endswith("byte_run")]
        if name and runs:
            yield int(runs[0].get("img_offset", "0")), os.path.join(base, name)


def outputs_audit(path, folder):
    # foremost: "N:\tname\t size\t offset\t comment"; scalpel: "name start chop length source".
    for line in open(path, errors="replace"):
        m = re.match(r"\s*\d+:\s+(\S+)\s+(\d+)\s+(?:\w+\s+)?(\d+)", line)
        if m:
            yield int(m.group(3)), os.path.join(folder, m.group(1))
            continue
        m = re.match(r"(\S+\.\w+)\s+(\d+)\s+(NO|YES)\s+(\d+)", line)
        if m:
            yield int(m.group(2)), os.path.join(folder, m.group(1))


def find(folder, name):
    for root, _, files in os.walk(folder):
        if os.path.basename(name) in files:
            return os.path.join(root, os.path.basename(name))
    return name


def main():
    truth = json.load(open(sys.argv[1]))
    truth.sort(key=lambda t: t["offset"])
    starts = [t["offset"] for t in truth]
    tools = collections.OrderedDict()
    for arg in sys.argv[2:]:
        tool, spec = arg.split("=", 1)
        kind, path, folder = (spec.split(":") + [""])[:3]
        reader = {"selvo": outputs_selvo, "photorec": outputs_photorec, "foremost": outputs_audit,
                  "scalpel": outputs_audit}[kind]
        tools[tool] = list(reader(path, folder))
    rows = collections.defaultdict(lambda: collections.defaultdict(collections.Counter))
    for tool, outs in tools.items():
        found = collections.defaultdict(set)
        for offset, path in outs:
            path = path if os.path.exists(path) else find(os.path.dirname(path) or ".", path)
            data = open(path, "rb").read() if os.path.exists(path) else b""
            i = bisect.bisect_right(starts, offset) - 1
            t = truth[i] if i >= 0 else None
            if t and offset == t["offset"]:
                if len(data) == t["size"] and hashlib.sha256(data).hexdigest() == t["sha256"]:
                    cls = "exact"
                elif len(data) > t["size"] and hashlib.sha256(data[:t["size"]]).hexdigest() == t["sha256"]:
                    cls = "whole+tail"
                else:
                    cls = "cut"
                if cls != "cut":
                    found[t["type"]].add(t["offset"])
                rows[t["type"]][tool][cls] += 1
            elif t and offset < t["offset"] + t["size"]:
                rows[t["type"]][tool]["inside"] += 1
            else:
                rows["gap"][tool]["noise"] += 1
        for t in truth:
            rows[t["type"]][tool]["truth"] += 1
            rows[t["type"]][tool]["recalled"] += t["offset"] in found[t["type"]]
    header = "type".ljust(6) + "".join(f"{tool:>34}" for tool in tools)
    print(header)
    print("".ljust(6) + "".join(f"{'recall exact junk inside':>34}" for _ in tools))
    total = collections.defaultdict(collections.Counter)
    for type_id in sorted(rows, key=str):
        line = str(type_id).ljust(6)
        for tool in tools:
            c = rows[type_id][tool]
            total[tool].update(c)
            recall = f"{c['recalled']}/{c['truth']}"
            line += f"{recall:>12}{c['exact']:>7}{c['cut'] + c['noise']:>6}{c['inside']:>9}"
        print(line)
    line = "all".ljust(6)
    for tool in tools:
        c = total[tool]
        line += f"{str(c['recalled']) + '/' + str(c['truth']):>12}{c['exact']:>7}{c['cut'] + c['noise']:>6}{c['inside']:>9}"
    print(line)


if __name__ == "__main__":
    main()
