// Bootstrap of the simulation view.
import { mount } from './app.js';

mount('simulation', 'Simulation Server — Zenk\\Orvel');
