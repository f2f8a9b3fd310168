// Bootstrap of the "node-shortcuts" view.
import { mountView } from './ui/mount';
import { NodeShortcutsView } from './ui/NodeShortcutsView';

mountView('node-shortcuts', <NodeShortcutsView />);
