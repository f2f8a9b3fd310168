// Bootstrap of the "datachange" view.
import { mountView } from './ui/mount';
import { DetachedPlaceholder } from './ui/DetachedPlaceholder';

mountView('datachange', <DetachedPlaceholder title="Data Changes" />);
