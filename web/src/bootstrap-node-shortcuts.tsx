// Bootstrap of the "node-shortcuts" view.
import { mountView } from './ui/mount';
import { DetachedPlaceholder } from './ui/DetachedPlaceholder';

mountView('node-shortcuts', <DetachedPlaceholder title="Node Shortcuts" />);
