// Bootstrap of the node-shortcuts view.
import { mount } from './app.js';

mount('node-shortcuts', 'Node Shortcuts — Zenk\\Orvel');
