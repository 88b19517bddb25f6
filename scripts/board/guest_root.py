#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Assembles the emulated board's root file system as an initramfs.

    guest_root.py --arch armhf --cache DIR --work DIR --debs GLOB... [--file SRC:DEST ...]

Every guest part comes from a Debian package fetched with `apt-get download` (kept in
CACHE/debs) and unpacked as dpkg would place it:
  - the kernel (`linux-image-<abi>-armmp`, or `-arm64`) and the modules of the board's
    devices with their dependencies (virtio-mmio, virtio-gpu with the DRM fbdev, virtio input,
    evdev; the 8250 PCI UART is built in);
  - busybox-static (the shell and the small tools), udev (device properties, as on a Debian
    board), fonts-dejavu-core, xkb-data (keyboard layouts for libxkbcommon);
  - every shared library that an ELF file of the root needs, found by its soname, until none is
    missing; the package of a soname comes from the build machine's dpkg database (the
    target's libraries are installed there for the cross build), else from its soname.
The whole set is worked out before anything is downloaded (plan_closure: the libraries the
build machine has installed for the target are read in place, what it lacks is followed by its
declared dependencies) and fetched in one apt-get call; the unpacked files are then checked
soname by soname, and a package the plan missed is fetched then.
The project's own files come from its .deb files (--debs) and go into a second archive that
is rebuilt on every run; --file adds a file of the board run (helpers, /init).

Output in WORK: vmlinuz, initrd.cpio (system archive + project archive, concatenated; the
kernel unpacks both), and system.list (the system packages).
"""
import argparse
import glob
import json
import os
import shutil
import stat
import subprocess
import sys

ARCHES = {
    "armhf": {"triplet": "arm-linux-gnueabihf", "kernel": "linux-image-armmp"},
    "arm64": {"triplet": "aarch64-linux-gnu", "kernel": "linux-image-arm64"},
}
MODULES = ["virtio_mmio", "virtio_gpu", "virtio_input", "evdev"]
BASE_PACKAGES = ["busybox-static", "udev", "fonts-dejavu-core", "xkb-data"]
TRIM = ["usr/share/doc", "usr/share/man", "usr/share/info", "usr/share/locale",
        "usr/share/lintian", "usr/share/bash-completion", "usr/share/bug", "usr/share/zsh",
        "usr/share/gdb", "usr/share/initramfs-tools", "etc/init.d", "boot", "lib/udev/hwdb.d"]


def log(text):
    print(f"  {text}", file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True, **kw).stdout


class Debs:
    """Downloads packages of the target architecture into the cache."""

    def __init__(self, cache, arch):
        self.dir = os.path.join(cache, "debs")
        self.arch = arch
        # name -> what apt-get download is asked for: NAME:ARCH for a package of the target
        # architecture, NAME for one of architecture "all" (fonts, keyboard data), None for a
        # name apt does not have.
        self.names = {}
        os.makedirs(self.dir, exist_ok=True)

    def _found(self, name):
        return sorted(glob.glob(os.path.join(self.dir, f"{name}_*_{self.arch}.deb")) +
                      glob.glob(os.path.join(self.dir, f"{name}_*_all.deb")))

    def learn(self, names):
        """Asks apt, in one call, which of names it has and for which architecture. Each apt
        call reads the whole package index (seconds on a build machine with three
        architectures), so the questions are gathered, never asked one by one."""
        todo = sorted({n for n in names if n not in self.names})
        if not todo:
            return
        r = subprocess.run(["apt-cache", "show", "-q", "--no-all-versions"] +
                           [q for n in todo for q in (f"{n}:{self.arch}", n)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for n in todo:
            self.names[n] = None
        for stanza in r.stdout.split("\n\n"):
            fields = dict(line.split(": ", 1) for line in stanza.splitlines()
                          if ": " in line and not line.startswith(" "))
            name, arch = fields.get("Package"), fields.get("Architecture")
            if name not in self.names:
                continue
            if arch == self.arch:
                self.names[name] = f"{name}:{self.arch}"
            elif arch == "all" and self.names[name] is None:
                self.names[name] = name

    def exists(self, name):
        self.learn([name])
        return self.names[name] is not None

    def fetch(self, names):
        """Downloads every package of names not in the cache yet, in one apt-get call: apt
        fetches them over one connection, where a call per package pays apt's start-up and
        a new connection each time."""
        missing = sorted({n for n in names if not self._found(n)})
        if not missing:
            return
        self.learn(missing)
        log(f"apt-get download {' '.join(missing)}")
        self._download([self.names[n] or f"{n}:{self.arch}" for n in missing])
        # A name apt could not select fails the whole call: fetch what is still missing one by
        # one, each as NAME:ARCH and then as NAME.
        for n in missing:
            for q in (f"{n}:{self.arch}", n):
                if not self._found(n):
                    self._download([q])

    def _download(self, names):
        subprocess.run(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root"] + names,
                       cwd=self.dir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def path(self, name):
        self.fetch([name])
        if not self._found(name):
            raise SystemExit(f"guest_root: no package file for {name}:{self.arch}")
        return self._found(name)[-1]


def unpack(deb, root):
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)


def is_elf(path):
    if os.path.islink(path) or not os.path.isfile(path):
        return False
    with open(path, "rb") as fh:
        return fh.read(4) == b"\x7fELF"


def elf_files(root):
    for top in ("bin", "sbin", "lib", "usr", "opt", "lib64"):
        base = os.path.join(root, top)
        if os.path.islink(base):
            continue
        for d, dirs, files in os.walk(base):
            if "/lib/modules" in d:
                dirs[:] = []
                continue
            for f in files:
                p = os.path.join(d, f)
                if is_elf(p):
                    yield p


def needed_sonames(files):
    """soname -> one file that needs it."""
    needs = {}
    files = list(files)
    for i in range(0, len(files), 200):
        chunk = files[i:i + 200]
        out = subprocess.run(["readelf", "-dW"] + chunk, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        current = chunk[0]
        for line in out.splitlines():
            if line.startswith("File: "):
                current = line[6:].strip()
            elif "(NEEDED)" in line and "[" in line:
                needs.setdefault(line.split("[", 1)[1].rstrip("]"), current)
    return needs


def present_sonames(roots):
    names = set()
    for root in roots:
        for top in ("lib", "usr/lib", "lib64", "usr/lib64"):
            for d, _, files in os.walk(os.path.join(root, top)):
                if "/lib/modules" in d:
                    continue
                names.update(files)
    return names


def soname_guesses(soname):
    """Debian names a library package after its soname: libfoo.so.2 -> libfoo2,
    libfoo2.so.1 -> libfoo2-1."""
    base, _, version = soname.partition(".so.")
    version = version.split(".")[0]
    return [base + ("-" if base[-1:].isdigit() else "") + version, base + version + "g"]


def packages_of(sonames, triplet, debs, known):
    """soname -> package (None when none is found) for each of sonames, from the build
    machine's dpkg database (one dpkg -S for all of them; the target's libraries are installed
    there for the cross build), else from the soname, as apt knows it."""
    todo = sorted(s for s in set(sonames) if s not in known)
    candidates = {}
    for soname in todo:
        paths = []
        for d in (f"/lib/{triplet}", f"/usr/lib/{triplet}", "/lib", "/usr/lib"):
            if os.path.exists(os.path.join(d, soname)):
                paths += [os.path.join(d, soname), os.path.join(d.replace("/usr", "", 1), soname),
                          "/usr" + os.path.join(d, soname)]
        candidates[soname] = paths
    owners = {}
    paths = sorted({p for ps in candidates.values() for p in ps})
    if paths:
        out = subprocess.run(["dpkg", "-S"] + paths, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        for line in out.splitlines():
            owner, sep, path = line.partition(": /")
            if sep and not line.startswith("diversion"):
                name = owner.split(",")[0].split(":")[0].strip()
                if name:
                    owners.setdefault("/" + path.strip(), name)
    guessed = []
    for soname in todo:
        known[soname] = next((owners[p] for p in candidates[soname] if p in owners), None)
        if not known[soname]:
            guessed.append(soname)
    # Ask apt only about the guesses in front of the first one it is already known to have.
    unsure = []
    for soname in guessed:
        for g in soname_guesses(soname):
            if debs.names.get(g):
                break
            unsure.append(g)
    debs.learn(unsure)
    for soname in guessed:
        known[soname] = next((g for g in soname_guesses(soname) if debs.exists(g)), None)
    return {soname: known[soname] for soname in sonames}


def project_depends(project_debs):
    """Names of the packages the project's packages depend on, but for each other."""
    own = {os.path.basename(d).split("_")[0] for d in project_debs}
    names = set()
    for deb in project_debs:
        for group in run(["dpkg-deb", "-f", deb, "Depends"]).split(","):
            name = group.split("|")[0].split("(")[0].strip().split(":")[0]
            if name and name not in own:
                names.add(name)
    return sorted(names)


def installed_files(arch):
    """The files of each package the build machine has installed for the target architecture
    or for all (the cross build's libraries), by package name; two dpkg-query calls."""
    status = run(["dpkg-query", "-W", "-f",
                  "${binary:Package}\t${Architecture}\t${db:Status-Abbrev}\n"])
    names = [p for p, a, st in (line.split("\t") for line in status.splitlines())
             if a in (arch, "all") and st.startswith("ii")]
    if not names:
        return {}
    # The lists come in the order asked, each ending with an empty line.
    lists = run(["dpkg-query", "-L"] + names).rstrip("\n").split("\n\n")
    if len(lists) != len(names):
        return {}
    return {n.split(":")[0]: [f for f in files.splitlines() if f.startswith("/")]
            for n, files in zip(names, lists)}


def declared_depends(roots, arch):
    """The dependencies (Depends, Pre-Depends) that apt's candidates declare, of roots and of
    everything they lead to, in one apt-cache call: {package: [package, ...]}, names as apt
    prints them (NAME:ARCH for the target's packages; NAME for architecture "all" and the
    build machine's). A name apt has not as a real package is not a key."""
    out = run(["apt-cache", "depends", "--recurse", "--important"] +
              [q for n in roots for q in (f"{n}:{arch}", n)])
    graph = {}
    current = None
    for line in out.splitlines():
        if not line.startswith(" "):
            current = None if line.startswith("<") else line.strip()
            if current:
                graph.setdefault(current, [])
        elif current and (line.startswith("  ") or line.startswith(" |")) and \
                not line.startswith("    "):
            target = line.strip().lstrip("|").partition(": ")[2]
            if target and not target.startswith("<"):
                graph[current].append(target)
    return graph


def plan_closure(base, project_depends, project_root, triplet, arch, debs, known):
    """The system packages the guest needs (base and the shared libraries of the closure),
    found before anything is downloaded, so that one apt call fetches them all. A package
    the build machine has installed for the target (every library of the cross build) is
    followed by the sonames its own ELF files need, as the guest's assembly follows them; one
    it has not (udev and what only udev needs) is followed by the target packages it declares
    as dependencies. The assembly then checks the result on the unpacked files and fetches
    anything still missing. project_depends (what the project's packages declare) go into
    the same apt call only so that apt's names of the target's libraries are known without
    asking again."""
    graph = declared_depends(list(base) + sorted(set(project_depends) - set(base)), arch)
    for node in graph:
        name, _, qualifier = node.partition(":")
        if qualifier == arch:
            debs.names[name] = node
    for name in base:
        if name not in debs.names and name in graph:
            debs.names[name] = name
    host = installed_files(arch)
    planned = list(base)
    pending = list(base)
    present = present_sonames([project_root])
    files = list(elf_files(project_root))
    lib_dirs = ("/lib/", "/usr/lib/", "/lib64/", "/usr/lib64/")
    elf_dirs = ("/bin/", "/sbin/", "/lib/", "/usr/", "/opt/", "/lib64/")
    for _ in range(20):
        added = []
        for pkg in pending:
            if pkg in host:
                for f in host[pkg]:
                    if f.startswith(lib_dirs) and "/lib/modules/" not in f:
                        present.add(os.path.basename(f))
                    if f.startswith(elf_dirs) and "/lib/modules/" not in f and is_elf(f):
                        files.append(f)
            else:
                added += [d.split(":")[0] for d in graph.get(debs.names.get(pkg) or "", [])
                          if d.endswith(f":{arch}") and d in graph]
        missing = sorted(s for s in needed_sonames(files) if s not in present)
        files = []
        added += [p for p in packages_of(missing, triplet, debs, known).values() if p]
        pending = []
        for pkg in added:
            if pkg not in planned:
                planned.append(pkg)
                pending.append(pkg)
        if not pending:
            break
    return planned


def module_closure(moddir, wanted):
    """Module file paths in load order (dependencies first)."""
    by_name = {}
    for d, _, files in os.walk(moddir):
        for f in files:
            if f.endswith(".ko"):
                by_name[f[:-3].replace("-", "_")] = os.path.join(d, f)
    order = []

    def depends(path):
        with open(path, "rb") as fh:
            data = fh.read()
        for part in data.split(b"\0"):
            if part.startswith(b"depends="):
                return [x for x in part[8:].decode().split(",") if x]
        return []

    def visit(name):
        path = by_name.get(name.replace("-", "_"))
        if path is None or path in order:
            return
        for dep in depends(path):
            visit(dep)
        order.append(path)

    for name in wanted:
        visit(name)
    return order


class Cpio:
    """Writes a newc archive (the initramfs format)."""

    def __init__(self, path):
        self.fh = open(path, "wb")
        self.ino = 1

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        name_b = name.encode() + b"\0"
        header = "070701" + "".join(f"{v:08X}" for v in (
            self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_b), 0))
        self.ino += 1
        self.fh.write(header.encode() + name_b)
        self.fh.write(b"\0" * ((4 - (110 + len(name_b)) % 4) % 4))
        self.fh.write(data)
        self.fh.write(b"\0" * ((4 - len(data) % 4) % 4))

    def add_tree(self, root):
        for d, dirs, files in os.walk(root):
            dirs.sort()
            rel = os.path.relpath(d, root)
            if rel != ".":
                self._entry(rel, stat.S_IFDIR | (os.lstat(d).st_mode & 0o7777))
            for name in sorted(files) + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
                p = os.path.join(d, name)
                r = os.path.normpath(os.path.join(rel, name))
                st = os.lstat(p)
                if stat.S_ISLNK(st.st_mode):
                    self._entry(r, stat.S_IFLNK | 0o777, os.readlink(p).encode())
                elif stat.S_ISREG(st.st_mode):
                    with open(p, "rb") as fh:
                        self._entry(r, stat.S_IFREG | (st.st_mode & 0o7777), fh.read())

    def add_char_device(self, name, major, minor):
        self._entry(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def close(self):
        self._entry("TRAILER!!!", 0)
        self.fh.close()


def unpack_project(a, project_root):
    """The project's packages (not the -dev ones), as dpkg would place them, and the run's own
    files (--file SRC:DEST[:MODE]). The packages unpacked."""
    shutil.rmtree(project_root, ignore_errors=True)
    os.makedirs(project_root)
    project_debs = sorted(d for d in a.debs if "-dev" not in os.path.basename(d))
    if not project_debs:
        raise SystemExit("guest_root: no project packages")
    for deb in project_debs:
        unpack(deb, project_root)
    for entry in a.file:
        src, dest, *mode = entry.split(":")
        target = os.path.join(project_root, dest.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(src, target)
        os.chmod(target, int(mode[0], 8) if mode else 0o755)
    return project_debs


def kernel_of(arch, debs):
    """The kernel package the arch's meta package depends on (noted in `debs` when apt names it
    with its architecture)."""
    depends = run(["apt-cache", "depends", "--important", f"{ARCHES[arch]['kernel']}:{arch}"])
    qualified = next(line.split(":", 1)[1].strip() for line in depends.splitlines()
                     if line.strip().startswith("Depends:") and "linux-image-" in line)
    package = qualified.split(":")[0]
    if qualified == f"{package}:{arch}":
        debs.names[package] = qualified
    return package


def unpack_kernel(cache, debs, kernel_pkg, work):
    """The kernel unpacked once into CACHE/kernel, its image copied to WORK/vmlinuz; the kernel
    folder and its release."""
    kernel_dir = os.path.join(cache, "kernel")
    if not os.path.isdir(kernel_dir) or not glob.glob(os.path.join(kernel_dir, "boot", "vmlinuz-*")):
        shutil.rmtree(kernel_dir, ignore_errors=True)
        unpack(debs.path(kernel_pkg), kernel_dir)
    release = os.path.basename(glob.glob(os.path.join(kernel_dir, "lib", "modules", "*"))[0])
    shutil.copyfile(glob.glob(os.path.join(kernel_dir, "boot", "vmlinuz-*"))[0], os.path.join(work, "vmlinuz"))
    return kernel_dir, release


def install_modules(kernel_dir, release, system_root):
    """The board's modules and their dependencies into the system root, listed in load order in
    /etc/board/modules for /init."""
    modules = module_closure(os.path.join(kernel_dir, "lib", "modules", release), MODULES)
    lines = []
    for m in modules:
        rel = os.path.relpath(m, kernel_dir)
        os.makedirs(os.path.dirname(os.path.join(system_root, rel)), exist_ok=True)
        shutil.copyfile(m, os.path.join(system_root, rel))
        lines.append("/" + rel)
    os.makedirs(os.path.join(system_root, "etc", "board"), exist_ok=True)
    with open(os.path.join(system_root, "etc", "board", "modules"), "w") as fh:
        fh.write("\n".join(lines) + "\n")


def complete_libraries(roots, triplet, debs, known, have, work):
    """Fetches and unpacks into roots[0] the package of every soname an ELF file of the roots
    needs and none provides, until none is missing (or its package is already there). True when
    anything was added."""
    system_root = roots[0]
    unresolved, changed = {}, False
    for _ in range(20):
        needs = needed_sonames([f for root in roots for f in elf_files(root)])
        present = present_sonames(roots)
        missing = {s: f for s, f in needs.items() if s not in present and s not in unresolved}
        if not missing:
            break
        before = set(have)
        round_pkgs = []
        owners = packages_of(missing, triplet, debs, known)
        for soname, needer in sorted(missing.items()):
            pkg = owners[soname]
            if not pkg or pkg in before:
                unresolved[soname] = needer
            elif pkg not in round_pkgs:
                round_pkgs.append(pkg)
        debs.fetch(round_pkgs)
        for pkg in round_pkgs:
            unpack(debs.path(pkg), system_root)
            have.append(pkg)
            changed = True
    for soname, needer in sorted(unresolved.items()):
        log(f"not found: {soname} (needed by {os.path.relpath(needer, work)})")
    return changed


def finish_system(system_root, system_cpio):
    """Trims the system root, adds the guest's fontconfig, users and groups and empty mount
    points, and archives it."""
    for t in TRIM:
        p = os.path.join(system_root, t)
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
    fonts = os.path.join(system_root, "etc", "fonts")
    os.makedirs(fonts, exist_ok=True)
    with open(os.path.join(fonts, "fonts.conf"), "w") as fh:
        fh.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                 "<fontconfig>\n  <dir>/usr/share/fonts</dir>\n"
                 "  <cachedir>/var/cache/fontconfig</cachedir>\n</fontconfig>\n")
    etc = os.path.join(system_root, "etc")
    with open(os.path.join(etc, "passwd"), "w") as fh:
        fh.write("root:x:0:0:root:/root:/bin/sh\n")
    with open(os.path.join(etc, "group"), "w") as fh:
        fh.write("root:x:0:\ntty:x:5:\ndisk:x:6:\nkmem:x:15:\ndialout:x:20:\n"
                 "video:x:44:\naudio:x:29:\ninput:x:101:\nrender:x:102:\n")
    for d in ("proc", "sys", "dev", "tmp", "run", "root", "var/cache/fontconfig"):
        os.makedirs(os.path.join(system_root, d), exist_ok=True)
    c = Cpio(system_cpio)
    c.add_char_device("dev/console", 5, 1)
    c.add_tree(system_root)
    c.close()


def write_initrd(work, system_cpio, project_root):
    """The project archive, then initrd.cpio: the system archive and the project's, concatenated.
    Its size in MiB."""
    project_cpio = os.path.join(work, "project.cpio")
    c = Cpio(project_cpio)
    c.add_tree(project_root)
    c.close()
    initrd = os.path.join(work, "initrd.cpio")
    with open(initrd, "wb") as out:
        for part in (system_cpio, project_cpio):
            with open(part, "rb") as fh:
                shutil.copyfileobj(fh, out, 1 << 20)
    return os.path.getsize(initrd) / 1048576


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arch", default="armhf", choices=sorted(ARCHES))
    ap.add_argument("--cache", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--debs", nargs="+", required=True)
    ap.add_argument("--file", action="append", default=[], help="SRC:DEST[:MODE]")
    a = ap.parse_args()
    triplet = ARCHES[a.arch]["triplet"]
    debs = Debs(a.cache, a.arch)
    os.makedirs(a.work, exist_ok=True)
    system_root = os.path.join(a.work, "system-root")
    project_root = os.path.join(a.work, "project-root")
    system_list = os.path.join(a.work, "system.list")
    system_cpio = os.path.join(a.work, "system.cpio")
    known_path = os.path.join(a.cache, "sonames.json")
    known = json.load(open(known_path)) if os.path.exists(known_path) else {}

    project_debs = unpack_project(a, project_root)
    # The system: the kernel, its modules, the base packages and the library closure; made
    # again when a package of it is new.
    kernel_pkg = kernel_of(a.arch, debs)
    have = open(system_list).read().split() if os.path.exists(system_list) else []
    fresh = not os.path.isdir(system_root) or not os.path.exists(system_cpio) or \
        any(p not in have for p in [kernel_pkg] + BASE_PACKAGES)
    if fresh:
        shutil.rmtree(system_root, ignore_errors=True)
        os.makedirs(system_root)
        have = []
        # Everything the system part needs, in one download.
        debs.fetch([kernel_pkg] + plan_closure(BASE_PACKAGES, project_depends(project_debs),
                                               project_root, triplet, a.arch, debs, known))
    kernel_dir, release = unpack_kernel(a.cache, debs, kernel_pkg, a.work)
    if fresh:
        install_modules(kernel_dir, release, system_root)
        have.append(kernel_pkg)
        for p in BASE_PACKAGES:
            unpack(debs.path(p), system_root)
            have.append(p)
    changed = complete_libraries([system_root, project_root], triplet, debs, known, have, a.work) or fresh
    with open(known_path, "w") as fh:
        json.dump(known, fh, indent=1, sort_keys=True)
    if changed:
        finish_system(system_root, system_cpio)
        with open(system_list, "w") as fh:
            fh.write("\n".join(have) + "\n")
    size = write_initrd(a.work, system_cpio, project_root)
    print(f"kernel {release}, {len(have)} system packages{' (rebuilt)' if changed else ''}, "
          f"{len(project_debs)} project packages ({', '.join(os.path.basename(d).split('_')[0] for d in project_debs)}), "
          f"initramfs {size:.0f} MiB")


if __name__ == "__main__":
    main()
