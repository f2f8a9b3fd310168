// Bootstrap of the "simulation" view.
import { mountView } from './ui/mount';
import { DetachedPlaceholder } from './ui/DetachedPlaceholder';

mountView('simulation', <DetachedPlaceholder title="Simulation Server" />);
