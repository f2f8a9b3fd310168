// Text boxes whose text a button sends: the box keeps its own text, so a key shows and counts at once whatever
// render of its pane is still to come, and the button reads what the box holds, never a render's copy of it.
import { TextField, type TextFieldProps } from '@mui/material';
import { useLayoutEffect, useRef, useState, useSyncExternalStore, type ChangeEvent } from 'react';

type TextInput = HTMLInputElement | HTMLTextAreaElement;

/** The text of one box, held outside React: what a button sends is `get()`. */
export class HeldText {
  private text: string;
  private input: TextInput | null = null;
  private readonly listeners = new Set<() => void>();
  /** True while `set` writes the box: its owner's onChange is not told of the text it gave. */
  setting = false;

  constructor(initial = '') {
    this.text = initial;
  }

  /** What the box holds now (its own text while shown). */
  get = (): string => (this.input ? this.input.value : this.text);

  /** Replaces the text as an edit of the box would (the value set past React's own copy, then an input event), so
   * the box's label and its listeners follow. */
  set(text: string): void {
    const input = this.input;
    if (input && input.value !== text) {
      const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(input, text);
      this.setting = true;
      try {
        input.dispatchEvent(new Event('input', { bubbles: true }));
      } finally {
        this.setting = false;
      }
      // Once more through the element itself: whatever follows its value there (an assistive tool, a test's
      // typist) learns the new text too. The text is the same, so no event follows.
      input.value = text;
    }
    this.typed(text);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** The box's element ref. */
  attach = (input: TextInput | null): void => {
    if (this.input && !input) this.text = this.input.value;
    this.input = input;
  };

  /** Called by the box on every edit. */
  typed(text: string): void {
    if (text === this.text) return;
    this.text = text;
    this.listeners.forEach((listener) => listener());
  }
}

/** A HeldText for the component's lifetime. */
export function useHeldText(initial = ''): HeldText {
  const [held] = useState(() => new HeldText(initial));
  return held;
}

/** A value of the text (a flag, a short text): the caller renders when it changes, not at every key. */
export function useHeldValue<T extends string | number | boolean | null>(held: HeldText, select: (text: string) => T): T {
  return useSyncExternalStore(held.subscribe, () => select(held.get()));
}

export type HeldTextFieldProps = Omit<TextFieldProps, 'value' | 'defaultValue' | 'inputRef'> &
  ({ held: HeldText; value?: never } | { held?: never; value: string });

/**
 * A TextField that keeps its own text. Given `held`, the owner reads and sets the text through it. Given `value`,
 * the box reports its keys through onChange as a controlled field would and takes a new `value` only when it is
 * none of the texts the box reported since (a render behind the keys brings one of those, and is not let undo them).
 */
export function HeldTextField(props: HeldTextFieldProps) {
  const { held: given, value, onChange, ...rest } = props;
  const own = useHeldText(value ?? '');
  const held = given ?? own;
  const reported = useRef<string[]>([]);
  useLayoutEffect(() => {
    if (value === undefined) return;
    const text = held.get();
    if (value === text || reported.current.includes(value)) {
      if (value === text) reported.current = [];
      return;
    }
    reported.current = [];
    held.set(value);
  }, [held, value]);
  return (
    <TextField
      {...rest}
      defaultValue={held.get()}
      inputRef={held.attach}
      onChange={(event: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => {
        const text = event.target.value;
        held.typed(text);
        if (held.setting) return;
        if (value !== undefined && reported.current[reported.current.length - 1] !== text) reported.current.push(text);
        onChange?.(event);
      }}
    />
  );
}
