// A small static server for the built page on an ephemeral loopback port.
// Paths map to files the way the editor's resource provider maps them: "/"
// is index.html, anything else is an exact file name in the folder; the rest
// is refused with 404. Every request path is recorded.
import { promises as fs } from "node:fs";
import http from "node:http";
import path from "node:path";

const mimeTypes = {
  html: "text/html",
  css: "text/css",
  js: "text/javascript",
  svg: "image/svg+xml",
};

export async function serveDirectory(dir) {
  const files = new Set(await fs.readdir(dir));
  const requests = [];

  const server = http.createServer(async (request, response) => {
    requests.push(request.url);
    const name = request.url === "/" ? "index.html" : request.url.slice(1);
    if (!files.has(name) || name.startsWith(".")) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found\n");
      return;
    }
    const bytes = await fs.readFile(path.join(dir, name));
    const extension = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
    response.writeHead(200, {
      "Content-Type": mimeTypes[extension] || "application/octet-stream",
      "Content-Length": bytes.length,
      "Cache-Control": "no-store",
    });
    response.end(bytes);
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });

  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
