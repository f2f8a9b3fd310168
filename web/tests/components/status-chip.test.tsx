// @vitest-environment jsdom
// The component-test environment: a status renders its name and code, and hover shows its description.
import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { StatusText } from '../../src/ui/StatusChip';

afterEach(cleanup);

test('a status shows its name and code, its description on hover', async () => {
  render(<StatusText code={0x803b0000} />);
  const text = screen.getByText(/BadNotWritable/);
  expect(text.textContent).toMatch(/0x803B0000/i);
  await userEvent.hover(text);
  expect(await screen.findByRole('tooltip')).toBeTruthy();
});
