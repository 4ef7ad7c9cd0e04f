#!/usr/bin/env python3
# Draws the two piece sets of our own (`cburnett` and `merida` are the names the preferences use
# for them): simple geometric pieces in a 45 x 45 box, one outline per piece, two styles.
import os

BASE = 'M 9 39 L 36 39 L 36 35 L 9 35 Z'
SHAPES = {
    'P': [BASE, 'M 15 35 C 15 29 19 27 20 24 L 25 24 C 26 27 30 29 30 35 Z',
          'M 22.5 11 A 5.5 5.5 0 1 0 22.5 22 A 5.5 5.5 0 1 0 22.5 11 Z'],
    'R': [BASE, 'M 13 35 L 14 18 L 31 18 L 32 35 Z',
          'M 11 18 L 11 10 L 15 10 L 15 13 L 20 13 L 20 10 L 25 10 L 25 13 L 30 13 L 30 10 L 34 10 L 34 18 Z'],
    'N': [BASE, 'M 13 35 C 13 28 19 25 20 21 C 17 22 14 24 12 23 C 10 22 10 19 12 17 L 19 11 '
                'L 19 7 L 22 10 L 24 7 L 25 11 C 31 13 34 20 33 35 Z'],
    'B': [BASE, 'M 15 35 C 16 31 17 29 18 28 L 27 28 C 28 29 29 31 30 35 Z',
          'M 22.5 8 C 17 13 15 18 16 23 C 17 26 20 27 22.5 27 C 25 27 28 26 29 23 '
          'C 30 18 28 13 22.5 8 Z', 'M 22.5 4 A 2.5 2.5 0 1 0 22.5 9 A 2.5 2.5 0 1 0 22.5 4 Z'],
    'Q': [BASE, 'M 12 35 L 9 14 L 15 26 L 16 11 L 21 25 L 22.5 9 L 24 25 L 29 11 L 30 26 L 36 14 L 33 35 Z',
          'M 9 11 A 2 2 0 1 0 9 15 A 2 2 0 1 0 9 11 Z', 'M 16 8 A 2 2 0 1 0 16 12 A 2 2 0 1 0 16 8 Z',
          'M 22.5 6 A 2 2 0 1 0 22.5 10 A 2 2 0 1 0 22.5 6 Z', 'M 29 8 A 2 2 0 1 0 29 12 A 2 2 0 1 0 29 8 Z',
          'M 36 11 A 2 2 0 1 0 36 15 A 2 2 0 1 0 36 11 Z'],
    'K': [BASE, 'M 11 35 C 8 27 9 20 14 19 C 18 18 21 21 22.5 24 C 24 21 27 18 31 19 C 36 20 37 27 34 35 Z',
          'M 20 24 L 20 16 L 25 16 L 25 24 Z', 'M 21 6 L 24 6 L 24 9 L 27 9 L 27 12 L 24 12 L 24 16 '
          'L 21 16 L 21 12 L 18 12 L 18 9 L 21 9 Z'],
}
STYLES = {
    # Thin dark outline, plain fills.
    'cburnett': {'w': ('#ffffff', '#000000', 1.5), 'b': ('#000000', '#000000', 1.5), 'detail': '#ffffff'},
    # Heavier outline, softer fills.
    'merida': {'w': ('#f4efe6', '#2b2b2b', 2.2), 'b': ('#3a3a3a', '#111111', 2.2), 'detail': '#d8d8d8'},
}
here = os.path.dirname(os.path.abspath(__file__))
for style, colours in STYLES.items():
    os.makedirs(os.path.join(here, style), exist_ok=True)
    for side in 'wb':
        fill, stroke, width = colours[side]
        for piece, paths in SHAPES.items():
            body = ''.join(
                f'<path d="{d}" fill="{fill}" stroke="{stroke}" stroke-width="{width}" stroke-linejoin="round"/>'
                for d in paths)
            if side == 'b':
                # A light line across the base keeps black pieces readable on dark squares.
                body += f'<path d="M 11 37 L 34 37" stroke="{colours["detail"]}" stroke-width="1"/>'
            svg = f'<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 45 45">{body}</svg>\n'
            with open(os.path.join(here, style, f'{side}{piece}.svg'), 'w') as f:
                f.write(svg)
