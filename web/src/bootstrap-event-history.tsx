// Bootstrap of the "event-history" view.
import { mountView } from './ui/mount';
import { EventHistoryView } from './ui/EventHistoryView';

mountView('event-history', <EventHistoryView />);
