#!/usr/bin/env python3
"""The Windows build under Wine and the Linux build, side by side on the same simulated host.

For each host (the demo host, a generated current host, a generated legacy-only host), each
with a failing WMI class, a class that hangs past a shortened query deadline and one virtual
machine whose queries fail, and for each collection mode (bulk, perVM), agent-sim of each
build starts its plugin and asks /inventory, /relations and /processes. The Windows programs
run through scripts/wine-host.sh, so the plugin reads the host through COM from the
simulated WMI provider; the Linux ones read it through the simulated platform. Both must
answer with the same status and the same bytes and write the same log records, once the
differences listed in MASKS are masked (times, transaction ids, the run's temporary names,
and what the two platforms must differ in, each named).

  tests/e2e/differential.py [--linux build/linux] [--windows build/win32] [--keep DIR]

Needs in the Linux build folder: agent-sim, hyperv-plugin, sim-gen; in the Windows one:
agent-sim.exe, hyperv-plugin.exe, hv-wmi-sim.dll. Exit status 0 when every case agrees.
"""
import argparse
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEADLINE_MS = 300
REQUESTS = ["@inventory", "@relations", "@processes"]

# (name, pattern, replacement), applied to both outputs in order.
MASKS = [
    # Times: log record stamps and the plugin's console lines.
    ("log time", re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d(\.\d{6})?"), "<time>"),
    ("transaction id", re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "<txn>"),
    # agent-sim's own start-up lines name the program, its temporary folder and process id.
    ("agent-sim start-up", re.compile(r"^agent-sim: (starting|plugin process) .*$", re.M), "agent-sim: <start-up>"),
    # The run's temporary folder (log file, configuration) and pipe names.
    ("temporary folder", re.compile(r"(C:\\users\\[^\\]+\\Temp\\|/tmp/)agent-sim-\d+[\\/]"), "<tmp>/"),
    ("pipe name", re.compile(r"hyperv-plugin-\d+-(in|out|log)"), r"hyperv-plugin-<n>-\1"),
    # The host name: the simulated platform reports the fixture's hostName, Windows under
    # Wine the name of this machine.
    ("host name (log records)", re.compile(r"^\[log\] <time> \S+ ", re.M), "[log] <time> <host> "),
    ("host name (relations)", re.compile(r'\{"name":"[^"]*","uniqueId":"([^"]*)","relationshipType":"Host"'),
     r'{"name":"<host>","uniqueId":"\1","relationshipType":"Host"'),
    # The same WMI failure in each platform layer's words: the simulated platform names the
    # provider's failure as the fixture gives it; the COM client names the call, the namespace
    # and the WBEM status.
    ("WMI failure text (COM client)",
     re.compile(r"(?:ConnectServer|ExecQuery|reading the rows of a query) in namespace \S+ failed: "
                r"([a-z ]+) \(0x[0-9A-F]{8}\)"), r"<wmi: \1>"),
    ("WMI failure text (simulated platform)", re.compile(r"Generic failure"), "<wmi: generic failure>"),
    ("WMI failure text (simulated platform)", re.compile(r"Invalid namespace: \S+"), "<wmi: invalid namespace>"),
    ("WMI failure text (simulated platform)", re.compile(r"Invalid class: \S+"), "<wmi: invalid class>"),
    ("WMI failure text (simulated platform)", re.compile(r"Invalid query: [^;\n]*"), "<wmi: invalid query>"),
    # Not simulated for the Windows build: iSCSI discovery (Wine has no iscsidsc.dll; the
    # fixtures here hold no targets, which the simulated platform reports as an empty storage
    # record) and the host's files (none in these fixtures; each file seam words a missing
    # file its own way).
    ("iSCSI discovery (Windows: no iscsidsc.dll under Wine)",
     re.compile(r"^\[log\] .*error while fetching ISCSI targets; error failed to load iscsidsc\.dll: error 126\n", re.M), ""),
    ("iSCSI discovery (Linux: no targets)", re.compile(r'"storage":\{\},'), ""),
    ("missing file", re.compile(r"error (?:CreateFile|GetFileAttributesEx|Lstat) (.*?): (?:The system cannot find the "
                                r"(?:file|path) specified\.|No such file or directory)"), r"error <no file \1>"),
    ("log record count (follows the records, compared one by one)", re.compile(r"log records: \d+"), "log records: <n>"),
]


def masked(text):
    for _, pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


def comparable(text):
    """The answers in order, then the plugin's console lines, then the log records in order.
    The three streams interleave differently from run to run (separate pipes); records that
    concurrent threads write at start-up (the broadcast loops) are sorted among themselves."""
    lines = text.splitlines()
    logs = [line for line in lines if line.startswith("[log] ")]
    console = [line for line in lines if line.startswith("<time> ")]
    rest = [line for line in lines if not line.startswith("[log] ") and not line.startswith("<time> ")]
    ordered = []
    i = 0
    while i < len(logs):
        j = i
        while j < len(logs) and "started broadcast loop" in logs[j]:
            j += 1
        if j > i:
            ordered += sorted(logs[i:j])
            i = j
        else:
            ordered.append(logs[i])
            i += 1
    return "\n".join(rest + ["---- plugin console ----"] + console + ["---- log records ----"] + ordered) + "\n"


def run(cmd, cwd, env, timeout=600):
    started = time.monotonic()
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace").replace("\r\n", "\n"), time.monotonic() - started


def with_faults(host):
    """A failing class, a hanging class and one machine whose queries fail."""
    wmi = host["wmi"]
    names = set()
    for classes in wmi.values():
        names.update(classes.keys())
    failing = next((c for c in ["MSCluster_Resource", "Msvm_VirtualEthernetSwitch", "Msvm_VirtualSwitch"] if c in names))
    hanging = "Msvm_KvpExchangeComponent"
    vm = None
    for classes in wmi.values():
        cs = classes.get("Msvm_ComputerSystem")
        if cs:
            vm = next((i["Name"] for i in cs["instances"] if i.get("Caption") == "Virtual Machine"), vm)
    for classes in wmi.values():
        if failing in classes:
            classes[failing]["fail"] = "Generic failure"
        if hanging in classes:
            classes[hanging]["hang"] = True
        for cls in ["Msvm_SyntheticEthernetPort", "Msvm_EmulatedEthernetPort", "Msvm_Processor"]:
            if cls in classes and "SystemName" in classes[cls]["properties"]:
                classes[cls]["failOn"] = {"SystemName": [vm]}
    # Not simulated for the Windows build (see MASKS): left out of both.
    host.pop("iscsi", None)
    host.pop("files", None)
    return host, "%s fails, %s hangs, queries of %s fail" % (failing, hanging, vm)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--linux", default=os.path.join(ROOT, "build", "linux"))
    ap.add_argument("--windows", default=os.path.join(ROOT, "build", "win32"))
    ap.add_argument("--keep", help="keep the outputs in this folder")
    args = ap.parse_args()
    linux = os.path.abspath(args.linux)
    windows = os.path.abspath(args.windows)
    for path in [os.path.join(linux, p) for p in ("agent-sim", "hyperv-plugin", "sim-gen")] + \
                [os.path.join(windows, p) for p in ("agent-sim.exe", "hyperv-plugin.exe", "hv-wmi-sim.dll")]:
        if not os.path.isfile(path):
            print("differential: %s is missing: build it first" % path, file=sys.stderr)
            return 2

    work = tempfile.mkdtemp(prefix="hv-differential-")
    keep = os.path.abspath(args.keep) if args.keep else None
    started = time.monotonic()
    failures = 0
    cases = 0
    try:
        hosts = {"demo": ["--demo"], "current": ["--vms", "6", "--seed", "11"],
                 "legacy-only": ["--vms", "4", "--legacy-only", "--seed", "5"]}
        env = dict(os.environ)
        env.pop("HYPERV_SIM_HOST", None)
        env.pop("HYPERV_SIM_STATE", None)
        code, config_text, _ = run([os.path.join(linux, "agent-sim"), "config"], work, env)
        if code != 0:
            print(config_text, file=sys.stderr)
            return 2
        base_config = json.loads(config_text)
        for host_name, gen_args in hosts.items():
            host_file = os.path.join(work, host_name + ".json")
            code, out, _ = run([os.path.join(linux, "sim-gen")] + gen_args + ["--out", host_file], work, env)
            if code != 0:
                print(out, file=sys.stderr)
                return 2
            with open(host_file) as f:
                host = json.load(f)
            host, faults = with_faults(host)
            with open(host_file, "w") as f:
                json.dump(host, f, indent=1)
            for mode in ["bulk", "perVM"]:
                cases += 1
                config = dict(base_config)
                config["collectionMode"] = mode
                with open(os.path.join(work, "config.json"), "w") as f:
                    json.dump(config, f, indent=1)
                agent_args = ["run", "--config", "config.json", "--format", "raw",
                              "--env", "HYPERV_SIM_WMI_DEADLINE_MS=%d" % DEADLINE_MS]
                for r in REQUESTS:
                    agent_args += ["--request", r]
                linux_env = dict(env, HYPERV_SIM_HOST=host_file)
                lcode, lout, lsecs = run([os.path.join(linux, "agent-sim")] + agent_args +
                                         ["--plugin", os.path.join(linux, "hyperv-plugin")], work, linux_env)
                wcode, wout, wsecs = run([os.path.join(ROOT, "scripts", "wine-host.sh"), host_file, "--",
                                          os.path.join(windows, "agent-sim.exe")] + agent_args +
                                         ["--plugin", os.path.join(windows, "hyperv-plugin.exe")], work, env)
                name = "%s/%s" % (host_name, mode)
                left = comparable(masked(lout))
                right = comparable(masked(wout))
                if keep:
                    os.makedirs(keep, exist_ok=True)
                    for side, text in (("linux", lout), ("windows", wout)):
                        with open(os.path.join(keep, "%s-%s-%s.txt" % (host_name, mode, side)), "w") as f:
                            f.write(text)
                answered = left.count("\nHTTP 200 OK\n") + left.startswith("HTTP 200 OK\n")
                if lcode != wcode or left != right:
                    failures += 1
                    print("FAIL %s (%s): exit %d (Linux) vs %d (Windows under Wine)" % (name, faults, lcode, wcode))
                    sys.stdout.writelines(difflib.unified_diff(left.splitlines(True), right.splitlines(True),
                                                               "linux", "windows", n=1))
                else:
                    print("ok   %s (%s): %d answers of 200, %d log records; %.1f s Linux, %.1f s Wine" %
                          (name, faults, answered, left.count("\n[log] "), lsecs, wsecs))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("differential: %d of %d cases agree; %.1f s" % (cases - failures, cases, time.monotonic() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
