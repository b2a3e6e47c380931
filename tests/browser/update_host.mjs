// A loopback update host for the browser tests: the manifest at /updater-v1/latest.json and
// release files under /files/, signed with a key pair that the real minisign program makes.
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const MINISIGN = "minisign";

// A fresh password-less key pair in `dir`; `pubkey` is the base64 of the public-key file, as
// the devserver's --update-pubkey takes it.
export function makeKeyPair(dir, name = "signer") {
  const pub = join(dir, `${name}.pub`);
  const sec = join(dir, `${name}.key`);
  execFileSync(MINISIGN, ["-G", "-W", "-p", pub, "-s", sec], { stdio: ["ignore", "ignore", "inherit"] });
  return {
    pubkey: readFileSync(pub).toString("base64"),
    // Base64 of the signature file of `file`, as a manifest carries it; the trusted comment names
    // the release's version, as a published release's does.
    sign(file, version) {
      const sig = `${file}.minisig`;
      execFileSync(MINISIGN, ["-S", "-q", "-s", sec, "-m", file, "-x", sig, "-t", `release of the day version:${version}`], {
        stdio: ["ignore", "ignore", "inherit"],
      });
      return readFileSync(sig).toString("base64");
    },
  };
}

export async function startUpdateHost() {
  let manifest = "";
  let manifestStatus = 200;
  const files = new Map();
  const server = createServer((req, res) => {
    if (req.url === "/updater-v1/latest.json") {
      res.writeHead(manifestStatus, { "Content-Type": "application/json" });
      res.end(manifest);
      return;
    }
    const file = req.url.startsWith("/files/") ? files.get(decodeURIComponent(req.url.slice(7))) : undefined;
    if (!file) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      res.end("not here");
      return;
    }
    res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": file.length });
    res.end(file);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    setManifest(body, status = 200) {
      manifest = typeof body === "string" ? body : JSON.stringify(body);
      manifestStatus = status;
    },
    put(name, bytes) {
      files.set(name, Buffer.from(bytes));
    },
    // A manifest offering `version` for this platform, downloadable from /files/`name`.
    release(version, name, signature, notes = null) {
      return {
        version,
        ...(notes === null ? {} : { notes }),
        pub_date: "2026-01-02T13:45:10Z",
        platforms: { "linux-x86_64": { url: `${base}/files/${name}`, signature } },
      };
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// On its own (the window's screenshots): `node update_host.mjs <folder> <version> [notes]` serves
// one signed release of that version, prints "<base> <public key>" on one line, and serves until
// it is ended.
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [dir, version, notes = null] = process.argv.slice(2);
  mkdirSync(dir, { recursive: true });
  const key = makeKeyPair(dir);
  const release = join(dir, "release.bin");
  writeFileSync(release, "#!/bin/sh\necho new\n");
  const host = await startUpdateHost();
  host.put("release", readFileSync(release));
  host.setManifest(host.release(version, "release", key.sign(release, version), notes));
  process.stdout.write(`${host.base} ${key.pubkey}\n`);
}
