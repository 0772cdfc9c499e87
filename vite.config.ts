import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

const here = (p: string) => fileURLToPath(new URL(p, import.meta.url));

// The interface layer is one page: ui/index.html. content/ holds the static files served beside it
// (legal pages, icons); the build output is packed into the host's content table.
export default defineConfig({
  root: here('./ui'),
  publicDir: here('./content'),
  base: '/',
  build: {
    outDir: here('./build/ui-dist'),
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
});
