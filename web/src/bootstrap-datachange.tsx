// Bootstrap of the "datachange" view.
import { mountView } from './ui/mount';
import { DataChangesView } from './ui/DataChangesView';

mountView('datachange', <DataChangesView />);
