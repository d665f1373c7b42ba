#!/usr/bin/env python3
"""The Windows build under Wine and the Linux build, side by side on the same simulated host.

For each host (the demo host, a generated current host, a generated legacy-only host), each
with a failing WMI class, a class that hangs past a shortened query deadline, one virtual
machine whose queries fail, a performance object that cannot be collected and a counter that
cannot be read, and for each collection mode (bulk, perVM), agent-sim of each build starts its
plugin and asks /version, /inventory, /relations, /processes, /performance, /performancecounter
(the counter file beside each plugin) and a path that no route serves; every run ends with the
shutdown request. Then, per host, the four broadcasts: the first post of each
kind. On the demo host, two power actions (one that succeeds and one that is refused) and a
configuration reload.

The Windows programs run through scripts/wine-host.sh, so the plugin reads the host through
COM from the simulated WMI provider, its counters through the simulated pdh.dll, its iSCSI
targets through the simulated iscsidsc.dll, its checkpoint files from real (sparse) files and
runs the Windows stand-in powershell.exe; the Linux ones read the same fixture through the
simulated platform. The two runs of a case go on at the same time. Both must answer with the same status and the same bytes, post the same
records and write the same log records, once the differences listed in MASKS are masked
(times, transaction ids, the run's temporary names, and what the two platforms must differ
in, each named).

  tests/e2e/differential.py [--linux build/linux] [--windows build/win32] [--keep DIR]

Needs in the Linux build folder: agent-sim, hyperv-plugin, sim-gen, standin/powershell.exe;
in the Windows one: agent-sim.exe, hyperv-plugin.exe, hv-wmi-sim.dll, sim-system32/pdh.dll,
sim-system32/iscsidsc.dll, standin/powershell.exe. Exit status 0 when every case agrees.
"""
import argparse
import base64
import concurrent.futures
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
REQUESTS = ["@version", "@inventory", "@relations", "@processes", "@performance", "@performancecounter",
            "/hyperv/no-such-path"]
# Long enough that no broadcast comes between the requests of a run.
QUIET_INTERVAL = "1h"
# The broadcast runs: every loop at this interval, and long enough for the first post of each.
BROADCAST_INTERVAL = "1s"
BROADCAST_WAIT_MS = 8000
COUNTER_FILE = "hyperv_perf_counter_cfg.json"
BROKERS = ["/hyperv/inventory", "/hyperv/relations", "/hyperv/performance", "/hyperv/performancecounter"]


def power_action(action, guest):
    record = {"name": "HV01", "uuid": "", "actionType": action, "guestName": guest, "createdBy": "differential"}
    return "@action " + base64.b64encode(json.dumps(record, separators=(",", ":")).encode()).decode()


# On the demo host web01 runs: a start is refused, a stop succeeds (after the waits of a power
# action, 35 s); relations show the new state, also after a configuration reload. (Every run
# ends with the shutdown request.)
POWER_REQUESTS = [power_action("START-VM", "web01"), power_action("STOP-VM", "web01"), "@relations", "@reload",
                  "@relations"]

# (name, pattern, replacement), applied to both outputs in order.
MASKS = [
    # Times: log record stamps and the plugin's console lines.
    ("log time", re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d(\.\d{6})?"), "<time>"),
    ("version time stamp (Windows gives 100 ns steps, Linux 1 ns)",
     re.compile(r'"timeStampUTC":"[0-9T:.-]+Z"'), '"timeStampUTC":"<time>"'),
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
    # A missing file: the simulated platform gives Windows's message, Wine words the same codes
    # its own way (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND).
    ("missing file (Wine's wording)", re.compile(r"(CreateFile .*?): (?:The system cannot find the (file|path) "
                                                 r"specified\.|(File|Path) not found\.)"),
     lambda m: "%s: <%s not found>" % (m.group(1), (m.group(2) or m.group(3)).lower())),
    # A post's size: the host name above is in the relations record.
    ("post size", re.compile(r"^(\[post\] .*) bytes=\d+$", re.M), r"\1 bytes=<n>"),
    ("log record count (follows the records, compared one by one)", re.compile(r"log records: \d+"), "log records: <n>"),
]


def masked(text):
    for _, pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


# Records that the broadcast loops write at the same moment (at start-up, at a reload), in an
# order that differs from run to run.
CONCURRENT_RECORDS = re.compile(r"started broadcast loop|Broadcaster: reload signal received")


# What the plugin itself prints on its standard output while it collects an inventory.
PLUGIN_OUTPUT = re.compile(r"^Invalid IP Address: ")


def comparable_unordered(text):
    """comparable, with every log record sorted: for runs where a broadcast (the inventory a
    successful power action asks for) writes its records, and prints its lines, while the next
    requests are served."""
    answers, records = comparable(text).split("---- log records ----\n")
    lines, posts, printed, rest = answers.splitlines(True), [], [], []
    i = 0
    while i < len(lines):
        if lines[i].startswith("[post] "):
            posts.append("".join(lines[i:i + 2]))  # the post's line and its record
            i += 2
        else:
            (printed if PLUGIN_OUTPUT.search(lines[i]) else rest).append(lines[i])
            i += 1
    return ("".join(rest) + "---- posts, sorted ----\n" + "".join(sorted(posts)) +
            "---- plugin output, sorted ----\n" + "".join(sorted(printed)) +
            "---- log records, sorted ----\n" + "".join(sorted(records.splitlines(True))))


def comparable(text):
    """The answers in order, then the plugin's console lines, then the log records in order.
    The three streams interleave differently from run to run (separate pipes); records that
    concurrent threads write together (the broadcast loops) are sorted among themselves."""
    lines = text.splitlines()
    logs = [line for line in lines if line.startswith("[log] ")]
    console = [line for line in lines if line.startswith("<time> ")]
    rest = [line for line in lines if not line.startswith("[log] ") and not line.startswith("<time> ")]
    ordered = []
    i = 0
    while i < len(logs):
        j = i
        while j < len(logs) and CONCURRENT_RECORDS.search(logs[j]):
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
    # PDH: an object that cannot be collected, a counter of the counter file that cannot be read.
    pdh = host.get("pdh", {})
    failing_object = next((o for o in ["Cluster CSV File System", "Hyper-V Dynamic Memory Balancer"] if o in pdh), None)
    if failing_object:
        pdh[failing_object]["collectStatus"] = 0xC0000BB8  # PDH_CSTATUS_NO_OBJECT
    if "Memory" in pdh:
        pdh["Memory"].setdefault("failedCounters", {})["Available MBytes"] = 0xC0000BB9  # PDH_CSTATUS_NO_COUNTER
    return host, "%s fails, %s hangs, queries of %s fail, %s not collected" % (failing, hanging, vm, failing_object)


def without_steps(host):
    """Counter values that do not alternate between reads: the broadcast loops sample
    concurrently, so the order of their reads differs from run to run."""
    for item in host.get("pdh", {}).values():
        item.pop("steps", None)
    return host


def first_posts(text):
    """The first post of each broker path: its line and its record."""
    lines = text.splitlines()
    posts = {}
    for i, line in enumerate(lines):
        m = re.match(r"\[post\] \S+ broker=(\S+) ", line)
        if m and m.group(1) not in posts:
            posts[m.group(1)] = line + "\n" + (lines[i + 1] if i + 1 < len(lines) else "") + "\n"
    return "".join(posts.get(b, "[post] %s: none\n" % b) for b in BROKERS)


class Comparison:
    def __init__(self, linux, windows, windows_plugin, work, env, keep):
        self.linux, self.windows, self.windows_plugin = linux, windows, windows_plugin
        self.work, self.env, self.keep = work, env, keep
        self.cases = 0
        self.failures = 0

    def run_both(self, name, note, host_file, config, requests, view=None):
        """Runs agent-sim of each build with this configuration and these requests on the host;
        compares the outputs, as a whole or through view (a function of the output)."""
        self.cases += 1
        with open(os.path.join(self.work, "config.json"), "w") as f:
            json.dump(config, f, indent=1)
        agent_args = ["run", "--config", "config.json", "--format", "raw",
                      "--env", "HYPERV_SIM_WMI_DEADLINE_MS=%d" % DEADLINE_MS]
        for r in requests:
            agent_args += ["--request", r]
        linux_env = dict(self.env, HYPERV_SIM_HOST=host_file)
        # The two sides share nothing but the inputs above (each agent-sim keeps its own
        # temporary folder, pipes and power states), so they run at the same time: the Linux
        # run in a thread beside the Windows one.
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
            linux_run = pool.submit(run, [os.path.join(self.linux, "agent-sim")] + agent_args +
                                    ["--plugin", os.path.join(self.linux, "hyperv-plugin")], self.work, linux_env)
            wcode, wout, wsecs = run([os.path.join(ROOT, "scripts", "wine-host.sh"), host_file, "--",
                                      os.path.join(self.windows, "agent-sim.exe")] + agent_args +
                                     ["--plugin", self.windows_plugin], self.work, self.env)
            lcode, lout, lsecs = linux_run.result()
        view = view or (lambda text: comparable(masked(text)))
        left, right = view(lout), view(wout)
        if self.keep:
            os.makedirs(self.keep, exist_ok=True)
            for side, text in (("linux", lout), ("windows", wout)):
                with open(os.path.join(self.keep, "%s-%s.txt" % (name.replace("/", "-"), side)), "w") as f:
                    f.write(text)
        if lcode != wcode or left != right:
            self.failures += 1
            print("FAIL %s (%s): exit %d (Linux) vs %d (Windows under Wine)" % (name, note, lcode, wcode))
            sys.stdout.writelines(difflib.unified_diff(left.splitlines(True), right.splitlines(True),
                                                       "linux", "windows", n=1))
        else:
            answered = left.count("HTTP 200 OK\n")
            print("ok   %s (%s): %d answers of 200, %d posts, %d log records; %.1f s Linux, %.1f s Wine" %
                  (name, note, answered, left.count("[post] ") - left.count(": none\n"), left.count("[log] "),
                   lsecs, wsecs))
        sys.stdout.flush()


def with_intervals(config, interval):
    config = json.loads(json.dumps(config))
    for key in config["broadcastInterval"]:
        config["broadcastInterval"][key] = interval
    return config


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--linux", default=os.path.join(ROOT, "build", "linux"))
    ap.add_argument("--windows", default=os.path.join(ROOT, "build", "win32"))
    ap.add_argument("--keep", help="keep the outputs in this folder")
    args = ap.parse_args()
    linux = os.path.abspath(args.linux)
    windows = os.path.abspath(args.windows)
    needed = [os.path.join(linux, p) for p in ("agent-sim", "hyperv-plugin", "sim-gen", "standin/powershell.exe",
                                                COUNTER_FILE)] + \
             [os.path.join(windows, p) for p in ("agent-sim.exe", "hyperv-plugin.exe", "hv-wmi-sim.dll",
                                                 "sim-system32/pdh.dll", "sim-system32/iscsidsc.dll",
                                                 "standin/powershell.exe")]
    for path in needed:
        if not os.path.isfile(path):
            print("differential: %s is missing: build it first" % path, file=sys.stderr)
            return 2

    work = tempfile.mkdtemp(prefix="hv-differential-")
    keep = os.path.abspath(args.keep) if args.keep else None
    started = time.monotonic()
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
        # The counter file beside each plugin, where the plugin looks for it: the Linux build
        # keeps one there; the Windows plugin is copied beside one.
        windows_plugin = os.path.join(work, "windows", "hyperv-plugin.exe")
        os.makedirs(os.path.dirname(windows_plugin))
        shutil.copy2(os.path.join(windows, "hyperv-plugin.exe"), windows_plugin)
        shutil.copy2(os.path.join(linux, COUNTER_FILE), os.path.join(os.path.dirname(windows_plugin), COUNTER_FILE))
        compare = Comparison(linux, windows, windows_plugin, work, env, keep)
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
                config = with_intervals(base_config, QUIET_INTERVAL)
                config["collectionMode"] = mode
                compare.run_both("%s/%s" % (host_name, mode), faults, host_file, config, REQUESTS)

            steady_file = os.path.join(work, host_name + "-steady.json")
            with open(steady_file, "w") as f:
                json.dump(without_steps(host), f, indent=1)
            compare.run_both("%s/broadcasts" % host_name, faults, steady_file,
                             with_intervals(base_config, BROADCAST_INTERVAL), ["!sleep %d" % BROADCAST_WAIT_MS],
                             view=lambda text: first_posts(masked(text)))
            if host_name == "demo":
                compare.run_both("demo/power actions", "start web01 (refused), stop it", host_file,
                                 with_intervals(base_config, QUIET_INTERVAL), POWER_REQUESTS,
                                 view=lambda text: comparable_unordered(masked(text)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("differential: %d of %d cases agree; %.1f s" % (compare.cases - compare.failures, compare.cases,
                                                          time.monotonic() - started))
    return 1 if compare.failures else 0


if __name__ == "__main__":
    sys.exit(main())
