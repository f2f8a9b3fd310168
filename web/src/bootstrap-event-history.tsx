// Bootstrap of the "event-history" view.
import { mountView } from './ui/mount';
import { DetachedPlaceholder } from './ui/DetachedPlaceholder';

mountView('event-history', <DetachedPlaceholder title="Event History" />);
