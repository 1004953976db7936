// Development server for the control page: serves the page built fresh from
// webui/page-src on every request at http://127.0.0.1:5173/, the address the
// editor tries before its compiled pages. Loopback only.
import http from "node:http";
import { buildPageFile, pageFiles } from "./pagebuild.mjs";

const host = "127.0.0.1";
const port = 5173;

const mimeTypes = {
  html: "text/html",
  css: "text/css",
  js: "text/javascript",
  svg: "image/svg+xml",
};

const server = http.createServer(async (request, response) => {
  const { pathname } = new URL(request.url, `http://${host}:${port}`);
  const name = pathname === "/" ? "index.html" : pathname.slice(1);

  if ((request.method !== "GET" && request.method !== "HEAD") || !pageFiles.includes(name)) {
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not found\n");
    return;
  }

  try {
    const bytes = await buildPageFile(name);
    response.writeHead(200, {
      "Content-Type": mimeTypes[name.slice(name.lastIndexOf(".") + 1)],
      "Content-Length": bytes.length,
      "Cache-Control": "no-store",
    });
    response.end(request.method === "HEAD" ? undefined : bytes);
  } catch (error) {
    console.error(`${name}: ${error.message}`);
    response.writeHead(500, { "Content-Type": "text/plain" });
    response.end(`${name}: ${error.message}\n`);
  }
});

server.on("error", (error) => {
  console.error(`cannot serve on http://${host}:${port}/: ${error.message}`);
  process.exit(1);
});

server.listen(port, host, () => {
  console.log(`serving the control page from page-src at http://${host}:${port}/ (Ctrl+C stops)`);
});
