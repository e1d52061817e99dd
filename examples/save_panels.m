function save_panels(file, images, titles, rows, width)
%SAVE_PANELS  Writes images side by side, each under its title, to a PNG file.
%   SAVE_PANELS(FILE, IMAGES, TITLES, ROWS, WIDTH): IMAGES and TITLES are cell
%   arrays of the same length, shown on ROWS rows in grey from 0 (black) to
%   1 (white), values outside clipped; WIDTH is the picture's width in pixels.
cols = ceil(numel(images) / rows);
if exist('OCTAVE_VERSION', 'builtin'), warning('off', 'Octave:gnuplot-graphics'); end
margin = 8;                         % pixels between panels
titleHeight = 40;                   % pixels above each panel for its title
panelWidth = (width - margin * (cols + 1)) / cols;
panelHeight = panelWidth * size(images{1}, 1) / size(images{1}, 2);
height = round(rows * (panelHeight + titleHeight) + margin);
h = figure('visible', 'off', 'position', [0 0 width height], 'color', 'w');
colormap(gray(256));
for p = 1:numel(images)
  r = ceil(p / cols);
  c = p - (r - 1) * cols;
  left = margin + (c - 1) * (panelWidth + margin);
  bottom = height - r * (panelHeight + titleHeight);
  axes('position', [left / width, bottom / height, panelWidth / width, panelHeight / height]);
  image(round(255 * min(max(images{p}, 0), 1)) + 1);
  axis image off;
  title(titles{p}, 'fontsize', 13);
end
set(h, 'paperunits', 'inches', 'paperposition', [0 0 width height] / 100);
print(h, '-dpng', '-r100', file);
close(h);
end
