// Bootstrap of the event-history view.
import { mount } from './app.js';

mount('event-history', 'Event History — Zenk\\Orvel');
