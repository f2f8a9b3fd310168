// @vitest-environment jsdom
// After a write the value's header (status, source and server timestamps) is of the value written, not of the
// one read before it; the editor keeps what was written and the write's status stays.
import { cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { localTimeText } from '../../src/lib/value-forms';
import { VariableValue } from '../../src/ui/ValueEditor';
import { fakeNative } from './harness';

afterEach(cleanup);

const DOUBLE = 'ns=0;i=11';
const BEFORE = '2024-05-01T12:00:00.000Z';
const AFTER = '2024-05-01T12:05:30.250Z';

test("the header shows the written value's timestamps once the write is done", async () => {
  let value = { UaType: 11, Value: 0.5, SourceTimestamp: BEFORE, ServerTimestamp: BEFORE };
  const native = fakeNative((name, fields) => {
    if (name === 'Read') return { status: 0, result: { valueText: 'CurrentRead, CurrentWrite · 0x03' } };
    if (name === 'ReadTypedValue')
      return {
        status: 0,
        result: {
          valueJson: JSON.stringify(value),
          dataTypeId: DOUBLE,
          runtimeDataTypeId: DOUBLE,
          schemas: [{ id: DOUBLE, name: 'Double', kind: 'builtin', variantType: 11 }],
          writable: true,
          constraint: { dataTypeId: DOUBLE, valueRank: -1, arrayDimensions: [], noSubDataTypes: false },
          valueKind: 'dataValue',
        },
      };
    if (name === 'WriteTypedValue') {
      value = { ...JSON.parse(String(fields.valueJson)), SourceTimestamp: AFTER, ServerTimestamp: AFTER };
      return { status: 0, result: {} };
    }
    return { status: 0, result: {} };
  });
  native.render(<VariableValue nodeId="ns=2;s=Setpoint" />);
  const user = userEvent.setup({ delay: null });
  const box = await screen.findByRole('textbox', { name: 'Double' });
  const header = () => document.querySelector('.zenk-data-value')?.textContent ?? '';
  expect(header()).toContain(`Source ${localTimeText(BEFORE)}`);
  await user.clear(box);
  await user.type(box, '2.25{Enter}');
  await waitFor(() => expect(header()).toContain(`Source ${localTimeText(AFTER)}`));
  expect(header()).toContain(`Server ${localTimeText(AFTER)}`);
  expect((box as HTMLInputElement).value).toBe('2.25');
  expect(document.querySelector('.zenk-write-outcome')?.textContent).toMatch(/Good/);
});
