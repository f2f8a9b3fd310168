// Bootstrap of the datachange view.
import { mount } from './app.js';

mount('datachange', 'Data Changes — Zenk\\Orvel');
