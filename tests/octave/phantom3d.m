function y = phantom3d(d1, d2, d3, sigma, seed)
  % The C++ tests' volume (tvref::phantom3d: two nested boxes and a ball
  % plus Gaussian noise of standard deviation sigma, from seed), written by
  % the reference_solve tool, so that every front-end's tests denoise the
  % same data.
  y = reshape(tool_phantom(sprintf('%d %d %d %.17g %d', d1, d2, d3, sigma, seed)), [d1, d2, d3]);
end
