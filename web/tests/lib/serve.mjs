// The built pages over loopback, looked up as the shell's scheme does: the path, path.html,
// path/index.html, then index.html.
import { createServer } from "node:http";
import { readFileSync, statSync } from "node:fs";
import { extname, join } from "node:path";

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".png": "image/png",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
};

function lookup(dist, path) {
  const rel = path.replace(/^\//, "") || "index.html";
  for (const candidate of [rel, `${rel}.html`, `${rel}/index.html`, "index.html"]) {
    const file = join(dist, candidate);
    if (!file.startsWith(dist)) continue;
    try {
      if (statSync(file).isFile()) return file;
    } catch {}
  }
  return null;
}

export async function serve(dist) {
  const server = createServer((req, res) => {
    const file = lookup(dist, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!file) return void res.writeHead(404).end();
    const headers = { "content-type": types[extname(file)] ?? "application/octet-stream" };
    // The bundles' names carry their content's hash: a page loaded again takes them from the cache.
    if (file.startsWith(join(dist, "assets") + "/")) headers["cache-control"] = "max-age=31536000, immutable";
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}
