import { fileURLToPath } from 'node:url';

// Tailwind runs at build time over the front end's sources; the config is found beside this file
// whatever directory the build starts from.
export default {
  plugins: {
    tailwindcss: { config: fileURLToPath(new URL('./tailwind.config.js', import.meta.url)) },
    autoprefixer: {},
  },
};
