function y = phantom3d(d1, d2, d3, sigma, seed)
  % Piecewise-constant test volume (a box holding a smaller box, and a ball)
  % plus Gaussian noise of standard deviation sigma, reproducible from seed.
  [i, j, k] = ndgrid(0:d1-1, 0:d2-1, 0:d3-1);
  outer = 4*i >= d1 & 4*i < 3*d1 & 4*j >= d2 & 4*j < 3*d2 & 4*k >= d3 & 4*k < 3*d3;
  inner = 12*i >= 5*d1 & 12*i < 7*d1 & 12*j >= 5*d2 & 12*j < 7*d2 & 12*k >= 5*d3 & 12*k < 7*d3;
  ball = ((i + 0.5) / d1 - 0.8).^2 + ((j + 0.5) / d2 - 0.8).^2 + ((k + 0.5) / d3 - 0.8).^2 < 0.04;
  y = 0.2 * ones(d1, d2, d3);
  y(outer) = 0.6;
  y(outer & inner) = 0.9;
  y(ball) = 0.4;
  randn('state', seed);
  y = y + sigma * randn(d1, d2, d3);
end
