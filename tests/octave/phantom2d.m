function y = phantom2d(M, N, sigma, seed)
  % Piecewise-constant test image (two rectangles on a background) plus
  % Gaussian noise of standard deviation sigma, reproducible from seed.
  [c, r] = meshgrid(0:N-1, 0:M-1);
  y = 0.2 * ones(M, N);
  y(r >= floor(M / 4) & r < floor(3 * M / 4) & c >= floor(N / 5) & c < floor(N / 2)) = 0.8;
  y(r >= floor(M / 2) & c >= floor(2 * N / 3)) = 0.5;
  randn('state', seed);
  y = y + sigma * randn(M, N);
end
