// @vitest-environment jsdom
// The Where box before anything is typed: its grey text says that no condition is in force, rather than showing
// a bare condition that reads like one.
import { cleanup, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, expect, test } from 'vitest';
import { emptyWhere, WhereEditor, type WhereState } from '../../src/ui/WhereEditor';
import { fakeNative } from './harness';

afterEach(cleanup);

function Editor() {
  const [where, setWhere] = useState<WhereState>(emptyWhere());
  return <WhereEditor value={where} onChange={setWhere} highlight={null} />;
}

test('the empty Where box says every event passes; a typed condition replaces the hint', async () => {
  fakeNative().render(<Editor />);
  const box = screen.getByRole('textbox', { name: 'Where condition' }) as HTMLTextAreaElement;
  expect(box.value).toBe('');
  expect(box.placeholder).toMatch(/^No condition: every event is shown\./);
  await userEvent.setup({ delay: null }).type(box, '/Severity > 500');
  expect(box.value).toBe('/Severity > 500');
});
