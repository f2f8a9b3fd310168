// Bootstrap of the "simulation" view: the Simulation Server window.
import { mountView } from './ui/mount';
import { SimulationView } from './ui/SimulationView';

mountView('simulation', <SimulationView />);
