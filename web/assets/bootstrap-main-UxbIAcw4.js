// Bootstrap of the main view.
import { mount } from './app.js';

mount('main', 'Zenk\\Orvel');
