import { defineConfig, type Plugin } from 'vite';
import { fileURLToPath } from 'node:url';
import settings from './build-settings.json';
import { contentSecurityPolicy } from './ui/app/contentSecurityPolicy';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// index.html names its Content-Security-Policy by a placeholder, filled here from the build settings.
// The development server injects inline scripts and styles of its own, so there the policy is left out.
const CSP_PLACEHOLDER = '%TAVRIN_CONTENT_SECURITY_POLICY%';
const securityPolicy: Plugin = {
  name: 'tavrin-content-security-policy',
  transformIndexHtml: (html, context) =>
    context.server
      ? html.replace(/^\s*<meta http-equiv="Content-Security-Policy"[^>]*>\n/m, '')
      : html.replace(CSP_PLACEHOLDER, contentSecurityPolicy(settings)),
};

// The interface layer is one page: ui/index.html. content/ holds the static files served beside it
// (legal pages, icons); the build output is packed into the host's content table.
export default defineConfig({
  root: here('./ui'),
  publicDir: here('./content'),
  base: '/',
  plugins: [securityPolicy],
  build: {
    outDir: here('./build/ui-dist'),
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
});
