// Bootstrap of the log view.
import { mount } from './app.js';

mount('log', 'Log History — Zenk\\Orvel');
