// Entry of the browser bundle js/httpsnippet.min.js (built by
// scripts/pack-assets with esbuild): the snippet generator as the global
// window.HTTPSnippet.
import { HTTPSnippet } from 'httpsnippet-lite';

window.HTTPSnippet = HTTPSnippet;
